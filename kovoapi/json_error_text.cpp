/*
 * Turns a stop position or a field fault into the reader's error text. SyntaxMessage tries end of
 * input, depth and a broken literal in turn, then falls back on SyntaxContext, which replays the
 * text before the position through a small state machine. The Faults methods share one slot that
 * the first fault fills, so later ones leave it alone.
 */
#include "kovoapi/json_error_text.hpp"

#include "common/log_text.hpp"
#include "kovoapi/json_reader.hpp"

#include <boost/json/error.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kovoapi::json_detail {

namespace {

namespace bj = boost::json;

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
  // Stops short of position, so the offending character does not alter the state that describes
  // it.
  for (std::size_t i = 0; i < position; ++i) {
    const char c = text[i];
    switch (state) {
      case In::String:
        if (c == '\\') state = In::Escape;
        if (c == '"') {
          state = In::Value;
          // A closed string counts as one significant character, its quote; brackets and commas
          // inside it do not touch containers or previous.
          previous = '"';
        }
        break;
      case In::Escape:
        // Anything but u is a one-character escape, so the quote in \" does not end the string.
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
  // The character just before must belong to a number: [1x is in the literal, while in [1 x the
  // space has ended it and the answer is "after array element".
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
    // What stood before the string tells a key from a value: {"a" x has '{' there and is after a
    // key, {"a":"b" x has ':' and is after a pair.
    const bool afterKey = previous == '"' && (beforeString == '{' || beforeString == ',');
    return afterKey ? "after object key" : "after object key:value pair";
  }
  return containers.empty() ? "after top-level value" : "after array element";
}

// A literal true, false or null that goes wrong at or before position.
std::optional<std::string> LiteralFault(std::string_view text, std::size_t position) {
  // Walks back to the first letter of the word, as the tokenizer may stop inside it: for trux at
  // position 3, start becomes 0, the word is true, and 'x' is reported where 'e' was expected. The
  // caller must pass a position inside the text.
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
      return "invalid character " + common::Quote(text.substr(start + k, 1), '\'') +
             " in literal " + std::string(word) + " (expecting " +
             common::Quote(word.substr(k, 1), '\'') + ")";
    }
  }
  // The word is whole, so the fault is not in its letters and SyntaxContext describes it.
  return std::nullopt;
}

}  // namespace

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string SyntaxMessage(std::string_view text, std::size_t position,
                          const boost::system::error_code& ec) {
  // Comes first because the steps below read the character at position.
  if (ec == bj::error::incomplete || position >= text.size()) return "unexpected EOF";
  if (ec == bj::error::too_deep) return "exceeded max depth";
  // Tried before SyntaxContext, which has no state for literals.
  if (auto literal = LiteralFault(text, position)) return *literal;
  return "invalid character " + common::Quote(text.substr(position, 1), '\'') + " " +
         SyntaxContext(text, position);
}

std::string LoneSurrogateMessage(std::string_view escape) {
  return "json: the escape " + std::string(escape) +
         " is an unpaired UTF-16 surrogate, which stands for no character";
}

void Faults::TypeMismatch(std::string_view found, std::string_view path, std::string_view type) {
  // A list's elements carry the list's own path, so a number in a list of texts under tags reads
  // "json: cannot unmarshal number into field tags of type string", without an index.
  if (first_) return;
  std::string message = "json: cannot unmarshal " + std::string(found) + " into ";
  message += path.empty() ? std::string("value") : "field " + std::string(path);
  message += " of type " + std::string(type);
  first_ = std::move(message);
}

void Faults::UnknownField(std::string_view key) {
  if (!first_) first_ = "json: unknown field " + common::Quote(key);
}

void Faults::NulInText(std::string_view path) {
  if (first_) return;
  first_ = "json: the text of " +
           (path.empty() ? std::string("the value") : "field " + std::string(path)) +
           " holds U+0000, which cannot be stored";
}

}  // namespace kovoapi::json_detail
