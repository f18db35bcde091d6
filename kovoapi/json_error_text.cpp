#include "kovoapi/json_error_text.hpp"

#include "common/text.hpp"
#include "kovoapi/json_reader.hpp"

#include <boost/json/error.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kovoapi::json_detail {

namespace {

namespace bj = boost::json;

// Decodes the code point of the well-formed sequence at the start of s.
char32_t DecodeUtf8(std::string_view s, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (length) {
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

// Code points that a quoted key shows as an escape: controls, and spaces and
// format characters that cannot be seen.
bool Invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF;
}

// The key in double quotes with backslash escapes for what cannot be seen.
std::string QuoteKey(std::string_view key) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < key.size()) {
    const std::size_t length = common::Utf8SequenceLength(key.substr(i));
    if (length == 0) {
      out += "\\x";
      common::AppendHex(out, static_cast<unsigned char>(key[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = DecodeUtf8(key.substr(i), length);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          common::AppendHex(out, c, 2);
        } else if (Invisible(c)) {
          out += "\\u";
          common::AppendHex(out, c, 4);
        } else {
          out.append(key.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// The offending character in single quotes.
std::string QuoteChar(char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  std::string out = "'\\x";
  common::AppendHex(out, byte, 2);
  return out + "'";
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Where in the grammar the character at position stands, found by scanning the
// text before it; the tokenizer itself only says that it failed.
std::string SyntaxContext(std::string_view text, std::size_t position) {
  enum class In { Value, String, Escape, Unicode };
  In state = In::Value;
  int unicodeDigits = 0;
  std::vector<char> containers;
  char previous = 0;      // the last significant character outside strings
  char beforeString = 0;  // the significant character before the last string
  for (std::size_t i = 0; i < position; ++i) {
    const char c = text[i];
    switch (state) {
      case In::String:
        if (c == '\\') state = In::Escape;
        if (c == '"') {
          state = In::Value;
          previous = '"';
        }
        break;
      case In::Escape:
        state = c == 'u' ? In::Unicode : In::String;
        unicodeDigits = 0;
        break;
      case In::Unicode:
        if (++unicodeDigits == 4) state = In::String;
        break;
      case In::Value:
        if (IsBlank(c)) break;
        if (c == '"') {
          state = In::String;
          beforeString = previous;
          break;
        }
        if (c == '{' || c == '[') containers.push_back(c);
        if ((c == '}' || c == ']') && !containers.empty()) containers.pop_back();
        previous = c;
        break;
    }
  }
  switch (state) {
    case In::String:
      return "in string literal";
    case In::Escape:
      return "in string escape code";
    case In::Unicode:
      return "in \\u hexadecimal character escape";
    case In::Value:
      break;
  }
  const bool inObject = !containers.empty() && containers.back() == '{';
  if (position > 0 && IsNumberChar(text[position - 1]) && IsNumberChar(previous)) {
    return "in numeric literal";
  }
  switch (previous) {
    case 0:
    case ':':
    case '[':
      return "looking for beginning of value";
    case '{':
      return "looking for beginning of object key string";
    case ',':
      return inObject ? "looking for beginning of object key string"
                      : "looking for beginning of value";
    default:
      break;
  }
  if (inObject) {
    const bool afterKey = previous == '"' && (beforeString == '{' || beforeString == ',');
    return afterKey ? "after object key" : "after object key:value pair";
  }
  return containers.empty() ? "after top-level value" : "after array element";
}

// A literal true, false or null that goes wrong at or before position.
std::optional<std::string> LiteralFault(std::string_view text, std::size_t position) {
  std::size_t start = position;
  while (start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z') --start;
  std::string_view word;
  switch (text[start]) {
    case 't':
      word = "true";
      break;
    case 'f':
      word = "false";
      break;
    case 'n':
      word = "null";
      break;
    default:
      return std::nullopt;
  }
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (start + k >= text.size()) return "unexpected EOF";
    if (text[start + k] != word[k]) {
      return "invalid character " + QuoteChar(text[start + k]) + " in literal " +
             std::string(word) + " (expecting " + QuoteChar(word[k]) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string SyntaxMessage(std::string_view text, std::size_t position,
                          const boost::system::error_code& ec) {
  if (ec == bj::error::incomplete || position >= text.size()) return "unexpected EOF";
  if (ec == bj::error::too_deep) return "exceeded max depth";
  if (auto literal = LiteralFault(text, position)) return *literal;
  return "invalid character " + QuoteChar(text[position]) + " " + SyntaxContext(text, position);
}

std::string LoneSurrogateMessage(std::string_view escape) {
  return "json: the escape " + std::string(escape) +
         " is an unpaired UTF-16 surrogate, which stands for no character";
}

void Faults::TypeMismatch(std::string_view found, std::string_view path, std::string_view type) {
  if (first_) return;
  std::string message = "json: cannot unmarshal " + std::string(found) + " into ";
  message += path.empty() ? std::string("value") : "field " + std::string(path);
  message += " of type " + std::string(type);
  first_ = std::move(message);
}

void Faults::UnknownField(std::string_view key) {
  if (!first_) first_ = "json: unknown field " + QuoteKey(key);
}

void Faults::NulInText(std::string_view path) {
  if (first_) return;
  first_ = "json: the text of " +
           (path.empty() ? std::string("the value") : "field " + std::string(path)) +
           " holds U+0000, which cannot be stored";
}

}  // namespace kovoapi::json_detail
