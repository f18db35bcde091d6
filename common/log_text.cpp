/*
 * Escapes control characters in one pass over the bytes, copying the others unchanged.
 */
#include "common/log_text.hpp"

#include "common/text.hpp"

namespace common {

std::string LogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogText(out, text);
  return out;
}

void AppendLogText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      AppendHex(out, byte, 2);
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

}  // namespace common
