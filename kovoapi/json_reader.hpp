#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kovoapi {

struct ReadOptions {
  // Stored lists are read passing over keys that the record lacks.
  bool allowUnknownFields = false;
};

// Reads the first JSON value of text into value (a declared record, or a list
// of texts or records for the stored lists). Faults: "EOF" for no value,
// "unexpected EOF", a syntax message naming the character, "json: unknown field
// \"key\"", a type message naming the JSON kind, the field and the expected type.
// Value changes only when reading succeeds.
template <class T>
common::Status ReadJson(std::string_view text, T& value, ReadOptions options = {});

namespace json_detail {

// The kinds of JSON value that can be found where another was expected.
enum class Kind { String, Number, Bool, Array, Object };

std::string_view KindName(Kind kind);

// The faults met while binding one value: only the first in document order counts.
class Faults {
 public:
  explicit Faults(bool allowUnknownFields) : allowUnknownFields_(allowUnknownFields) {}

  bool allowUnknownFields() const { return allowUnknownFields_; }
  // found: the JSON kind (for numbers that do not fit, "number" and the text);
  // path: the field's key, nested ones joined by "."; empty for the whole value.
  void TypeMismatch(std::string_view found, std::string_view path, std::string_view type);
  void UnknownField(std::string_view key);
  // A text holding U+0000, which the store cannot keep.
  void NulInText(std::string_view path);
  const std::optional<std::string>& first() const { return first_; }

 private:
  bool allowUnknownFields_;
  std::optional<std::string> first_;
};

// A string (valid UTF-8), a number (its text as written) or a boolean.
struct Scalar {
  Kind kind;
  std::string_view text;
  // Set for a whole number written without fraction or exponent that fits 64 bits.
  std::optional<std::int64_t> integer;
};

// Takes the JSON value found at one position of the document.
class Node {
 public:
  virtual ~Node() = default;
  virtual void OnNull() = 0;
  virtual void OnScalar(const Scalar& scalar, Faults& faults) = 0;
  // An object or array starts here; false when it does not fit (the fault is
  // noted and its content passed over).
  virtual bool OnObject(Faults& faults) = 0;
  virtual bool OnArray(Faults& faults) = 0;
  // The node of the member named key, or null to pass over its value.
  virtual std::unique_ptr<Node> Member(std::string_view key, Faults& faults) = 0;
  // The node of the next array element, which the array's node keeps: it is done with
  // before the next element's is asked for, so one node serves them all in turn.
  virtual Node* Element() = 0;
};

// Tokenizes the first value of text and hands it to root.
common::Status Parse(std::string_view text, Node& root, const ReadOptions& options);

// A key that names a field without regard to letter case (field keys are ASCII).
bool FoldEquals(std::string_view fieldKey, std::string_view key);

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "int32";
  } else if constexpr (is_optional_vector<T>::value) {
    return "[]" + TypeName<typename is_optional_vector<T>::element>();
  } else {
    static_assert(is_json_record<T>, "ReadJson needs a declared record, text, int32 or list");
    return "object";
  }
}

inline std::string JoinPath(std::string_view path, std::string_view key) {
  std::string joined(path);
  if (!joined.empty()) joined += '.';
  joined += key;
  return joined;
}

template <class T>
class ValueNode;

// What the node of a list keeps for its current element; nothing for other values.
template <class T, bool = is_optional_vector<T>::value>
struct ElementSlot {
  using type = std::monostate;
};
template <class T>
struct ElementSlot<T, true> {
  using type = std::optional<ValueNode<typename is_optional_vector<T>::element>>;
};

// Binds a value of type T through the record declarations.
template <class T>
class ValueNode final : public Node {
 public:
  ValueNode(T& target, std::string path) : target_(target), path_(std::move(path)) {}

  // JSON null leaves text and numbers as they were and makes a list absent.
  void OnNull() override {
    if constexpr (is_optional_vector<T>::value) target_.reset();
  }

  void OnScalar(const Scalar& scalar, Faults& faults) override {
    if constexpr (std::is_same_v<T, std::string>) {
      if (scalar.kind == Kind::String) {
        if (scalar.text.find('\0') != std::string_view::npos) {
          faults.NulInText(path_);
          return;
        }
        target_.assign(scalar.text);
        return;
      }
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      if (scalar.kind == Kind::Number) {
        if (scalar.integer && *scalar.integer >= std::numeric_limits<std::int32_t>::min() &&
            *scalar.integer <= std::numeric_limits<std::int32_t>::max()) {
          target_ = static_cast<std::int32_t>(*scalar.integer);
        } else {
          faults.TypeMismatch("number " + std::string(scalar.text), path_, TypeName<T>());
        }
        return;
      }
    }
    faults.TypeMismatch(KindName(scalar.kind), path_, TypeName<T>());
  }

  bool OnObject(Faults& faults) override {
    if constexpr (is_json_record<T>) {
      return true;
    } else {
      faults.TypeMismatch(KindName(Kind::Object), path_, TypeName<T>());
      return false;
    }
  }

  bool OnArray(Faults& faults) override {
    if constexpr (is_optional_vector<T>::value) {
      target_.emplace();
      return true;
    } else {
      faults.TypeMismatch(KindName(Kind::Array), path_, TypeName<T>());
      return false;
    }
  }

  std::unique_ptr<Node> Member(std::string_view key, Faults& faults) override {
    if constexpr (is_json_record<T>) {
      std::unique_ptr<Node> node;
      const auto bind = [&](const auto& field) {
        using M = std::remove_cvref_t<decltype(target_.*field.member)>;
        node = std::make_unique<ValueNode<M>>(target_.*field.member, JoinPath(path_, field.key));
      };
      ForEachField<T>([&](const auto& field) {
        if (!node && field.key == key) bind(field);
      });
      ForEachField<T>([&](const auto& field) {
        if (!node && FoldEquals(field.key, key)) bind(field);
      });
      if (!node && !faults.allowUnknownFields()) faults.UnknownField(key);
      return node;
    } else {
      return nullptr;
    }
  }

  Node* Element() override {
    if constexpr (is_optional_vector<T>::value) {
      // The element added may move the earlier ones, whose node is done with.
      element_.emplace(target_->emplace_back(), path_);
      return &*element_;
    } else {
      return nullptr;
    }
  }

 private:
  T& target_;
  std::string path_;
  typename ElementSlot<T>::type element_;
};

}  // namespace json_detail

template <class T>
common::Status ReadJson(std::string_view text, T& value, ReadOptions options) {
  T result = value;
  json_detail::ValueNode<T> root(result, "");
  auto status = json_detail::Parse(text, root, options);
  if (status) value = std::move(result);
  return status;
}

}  // namespace kovoapi
