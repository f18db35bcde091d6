#include "kovoapi/json_reader.hpp"

#include "common/text.hpp"

// Boost.JSON is compiled here, in its one user; no other file may include src.hpp.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kovoapi::json_detail {

namespace {

namespace bj = boost::json;

// Far above the three levels that the records need; deeper input fails cleanly.
constexpr std::size_t kMaxDepth = 64;

// Each byte that does not belong to well-formed UTF-8 becomes U+FFFD.
std::string RepairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t length = common::Utf8SequenceLength(s.substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  return out;
}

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

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// The value of four hex digits at the start of s, or -1.
int HexValue(std::string_view s) {
  if (s.size() < 4) return -1;
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = s[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The tokenizer refuses \u escapes of unpaired surrogates; they are read as
// U+FFFD instead, like invalid UTF-8. The escape is rewritten in place, same
// length, so positions in messages stay right. Null when nothing is to change.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int unit = HexValue(text.substr(i + 2));
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;
      continue;
    }
    if (unit < 0xDC00 && text.substr(i + 6, 2) == "\\u") {
      const int next = HexValue(text.substr(i + 8));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (!out) out.emplace(text);
    out->replace(i + 2, 4, "fffd");
    i += 6;
  }
  return out;
}

std::string SyntaxMessage(std::string_view text, std::size_t position, const bj::error_code& ec) {
  if (ec == bj::error::incomplete || position >= text.size()) return "unexpected EOF";
  if (ec == bj::error::too_deep) return "exceeded max depth";
  if (auto literal = LiteralFault(text, position)) return *literal;
  return "invalid character " + QuoteChar(text[position]) + " " + SyntaxContext(text, position);
}

// Tokenizer events to nodes. Field faults are only noted, so that a later
// syntax fault in the same value still decides the message.
class Binder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Binder(Node& root, Faults& faults) : root_(root), faults_(faults) {}

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) { return Open(false); }
  bool on_object_end(std::size_t, bj::error_code&) { return Close(); }
  bool on_array_begin(bj::error_code&) { return Open(true); }
  bool on_array_end(std::size_t, bj::error_code&) { return Close(); }

  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_key(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    if (skipping_ == 0) member_ = stack_.back().node->Member(RepairUtf8(buffer_), faults_);
    buffer_.clear();
    return true;
  }
  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_string(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    const std::string text = RepairUtf8(buffer_);
    buffer_.clear();
    return OnScalar(Scalar{Kind::String, text, std::nullopt});
  }
  bool on_number_part(bj::string_view part, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, bj::string_view part, bj::error_code&) {
    return OnNumber(part, value);
  }
  bool on_uint64(std::uint64_t, bj::string_view part, bj::error_code&) {
    return OnNumber(part, std::nullopt);
  }
  bool on_double(double, bj::string_view part, bj::error_code&) {
    return OnNumber(part, std::nullopt);
  }
  bool on_bool(bool value, bj::error_code&) {
    return OnScalar(Scalar{Kind::Bool, value ? "true" : "false", std::nullopt});
  }
  bool on_null(bj::error_code&) {
    if (Node* node = Next()) node->OnNull();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    std::unique_ptr<Node> owned;  // null for the root
    Node* node;
    bool array;
  };

  // The node of the value that starts now, or null when it is passed over.
  Node* Next() {
    if (skipping_ > 0) return nullptr;
    if (stack_.empty()) {
      next_.reset();
      return &root_;
    }
    next_ = stack_.back().array ? stack_.back().node->Element() : std::move(member_);
    return next_.get();
  }

  bool Open(bool array) {
    Node* node = Next();
    if (node == nullptr || !(array ? node->OnArray(faults_) : node->OnObject(faults_))) {
      ++skipping_;
      return true;
    }
    stack_.push_back(Frame{std::move(next_), node, array});
    return true;
  }

  bool Close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  bool OnNumber(bj::string_view part, std::optional<std::int64_t> integer) {
    buffer_.append(part.data(), part.size());
    const std::string text = buffer_;
    buffer_.clear();
    return OnScalar(Scalar{Kind::Number, text, integer});
  }

  bool OnScalar(const Scalar& scalar) {
    if (Node* node = Next()) node->OnScalar(scalar, faults_);
    return true;
  }

  Node& root_;
  Faults& faults_;
  std::vector<Frame> stack_;
  std::unique_ptr<Node> member_;  // the node for the value after the last key
  std::unique_ptr<Node> next_;
  std::size_t skipping_ = 0;  // depth inside a value that is passed over
  std::string buffer_;        // the parts of a key, string or number
};

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Number:
      return "number";
    case Kind::Bool:
      return "bool";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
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

bool FoldEquals(std::string_view fieldKey, std::string_view key) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::size_t k = 0;
  for (const char f : fieldKey) {
    if (k >= key.size()) return false;
    const char wanted = lower(f);
    if (lower(key[k]) == wanted) {
      ++k;
    } else if (wanted == 's' && key.substr(k, 2) == "\xC5\xBF") {  // long s folds to s
      k += 2;
    } else if (wanted == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {  // Kelvin sign folds to k
      k += 3;
    } else {
      return false;
    }
  }
  return k == key.size();
}

common::Status Parse(std::string_view text, Node& root, const ReadOptions& options) {
  bool blank = true;
  for (const char c : text) blank = blank && IsBlank(c);
  if (blank) return common::Error("EOF");

  const std::optional<std::string> repaired = ReplaceLoneSurrogates(text);
  if (repaired) text = *repaired;

  bj::parse_options parseOptions;
  parseOptions.max_depth = kMaxDepth;
  parseOptions.allow_invalid_utf8 = true;  // such bytes are read as U+FFFD
  Faults faults(options.allowUnknownFields);
  bj::basic_parser<Binder> parser(parseOptions, root, faults);
  bj::error_code ec;
  // Stops once the first value is complete; what follows is never looked at.
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return common::Error(SyntaxMessage(text, consumed, ec));
  if (faults.first()) return common::Error(*faults.first());
  return {};
}

}  // namespace kovoapi::json_detail
