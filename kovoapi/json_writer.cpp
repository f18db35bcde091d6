/*
 * Writes the two leaf kinds of JSON value, quoted text and whole numbers, from which the
 * AppendJson templates build records and lists. Text is walked in one pass: ASCII bytes go through
 * a switch, longer characters are copied or escaped as whole UTF-8 sequences.
 */
#include "kovoapi/json_writer.hpp"

#include "common/text.hpp"

#include <cstddef>

namespace kovoapi::json_detail {

namespace {

void AppendHexEscape(std::string& out, unsigned code) {
  out += "\\u";
  common::AppendHex(out, code, 4);
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Escaped so that an answer is safe to embed in HTML.
        case '<':
        case '>':
        case '&':
          AppendHexEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendHexEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Length 0 counts as an invalid byte. Only that byte is replaced, and reading resumes at the
    // next one.
    const std::size_t length = common::Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      AppendHexEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The third byte is 0xA8 or 0xA9, so its low bit picks the character: 0xA9 & 1 is 1, giving
      // 0x2029.
      AppendHexEscape(out, 0x2028 + (static_cast<unsigned char>(text[i + 2]) & 1));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendInt(std::string& out, std::int32_t number) {
  out += std::to_string(number);
}

}  // namespace kovoapi::json_detail
