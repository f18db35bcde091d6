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

// Decodes the code point of the well-formed sequence s, of the length Utf8SequenceLength gave.
char32_t DecodeUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (s.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// Code points a quoted text shows by their code although they are not C0 controls: C1
// controls, and the spaces and format characters that cannot be seen.
bool Invisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF;
}

// A C0 control character or DEL in a quoted text: those with a one-letter escape by it, the
// others by code.
void AppendNamedControl(std::string& out, unsigned char byte) {
  const char* named = nullptr;
  switch (byte) {
    case '\a':
      named = "\\a";
      break;
    case '\b':
      named = "\\b";
      break;
    case '\f':
      named = "\\f";
      break;
    case '\v':
      named = "\\v";
      break;
    default:
      AppendControl(out, byte);
      return;
  }
  out += named;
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
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = DecodeUtf8(text.substr(i, length));
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80 && IsControl(static_cast<unsigned char>(c))) {
      AppendNamedControl(out, static_cast<unsigned char>(c));
    } else if (Invisible(c)) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out.push_back(quote);
  return out;
}

}  // namespace common
