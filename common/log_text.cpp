#include "common/log_text.hpp"

#include "common/text.hpp"

namespace common {
namespace {

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// A C0 control character or DEL: the line ends and the tab by name, the others by code.
void AppendControl(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      AppendHex(out, byte, 2);
  }
}

}  // namespace

std::string LogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogText(out, text);
  return out;
}

void AppendLogText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsControl(byte)) {
      AppendControl(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F, written C2 80 to C2 9F.
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u";
      AppendHex(out, low, 4);
    } else {
      out.push_back(text[i]);
    }
  }
}

std::string Quote(std::string_view text, char quote) {
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (IsControl(byte)) {
      AppendControl(out, byte);
    } else if (byte >= 0x80) {
      out += "\\x";
      AppendHex(out, byte, 2);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace common
