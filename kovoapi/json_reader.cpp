#include "kovoapi/json_reader.hpp"

#include "common/text.hpp"
#include "kovoapi/json_error_text.hpp"

// Boost.JSON is compiled here, in its one user; no other file may include src.hpp.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kovoapi::json_detail {

namespace {

namespace bj = boost::json;

// Far above the three levels that the records need; deeper input fails cleanly.
constexpr std::size_t kMaxDepth = 64;

// Each byte that does not belong to well-formed UTF-8 becomes U+FFFD. Well-formed text, the
// usual case, is given back as it is and repaired text is put in storage: a large text is
// not copied once more on its way to its field.
std::string_view RepairUtf8(std::string_view s, std::string& storage) {
  bool repaired = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t length = common::Utf8SequenceLength(s.substr(i));
    if (length == 0 && !repaired) {
      storage.assign(s.substr(0, i));
      repaired = true;
    }
    if (length == 0) {
      storage += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (repaired) storage.append(s.substr(i, length));
    i += length;
  }
  return repaired ? std::string_view(storage) : s;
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

// Where the first \u escape of an unpaired UTF-16 surrogate starts, or none. It stands for
// no character: the tokenizer refuses it, and this tells the refusal from other faults.
std::optional<std::size_t> FirstLoneSurrogate(std::string_view text) {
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
    return i;
  }
  return std::nullopt;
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
    std::string repaired;
    if (skipping_ == 0)
      member_ = stack_.back().node->Member(RepairUtf8(Whole(part), repaired), faults_);
    buffer_.clear();
    return true;
  }
  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_string(bj::string_view part, std::size_t, bj::error_code&) {
    std::string repaired;
    const bool read =
        OnScalar(Scalar{Kind::String, RepairUtf8(Whole(part), repaired), std::nullopt});
    buffer_.clear();
    return read;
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
  // A key or string whose last part this is: the part itself when it came whole, as it does
  // from text read at once, else the parts gathered in buffer_.
  std::string_view Whole(bj::string_view last) {
    if (buffer_.empty()) return std::string_view(last.data(), last.size());
    buffer_.append(last.data(), last.size());
    return buffer_;
  }

  struct Frame {
    std::unique_ptr<Node> owned;  // null for the root and an array's elements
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
    if (stack_.back().array) {
      next_.reset();
      return stack_.back().node->Element();
    }
    next_ = std::move(member_);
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
  // Room for the depth of the stored records without an allocation.
  boost::container::small_vector<Frame, 8> stack_;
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

  bj::parse_options parseOptions;
  parseOptions.max_depth = kMaxDepth;
  parseOptions.allow_invalid_utf8 = true;  // such bytes are read as U+FFFD
  Faults faults(options.allowUnknownFields);
  bj::basic_parser<Binder> parser(parseOptions, root, faults);
  bj::error_code ec;
  // Stops once the first value is complete; what follows is never looked at.
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec && ec != bj::error::incomplete) {
    // The tokenizer stops inside the escape or right after it, at the second one of a pair
    // that is none.
    const std::optional<std::size_t> lone = FirstLoneSurrogate(text);
    if (lone && consumed >= *lone && consumed <= *lone + 12)
      return common::Error(LoneSurrogateMessage(text.substr(*lone, 6)));
  }
  if (ec) return common::Error(SyntaxMessage(text, consumed, ec));
  if (faults.first()) return common::Error(*faults.first());
  return {};
}

}  // namespace kovoapi::json_detail
