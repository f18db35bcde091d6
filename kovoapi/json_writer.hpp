#pragma once

#include "kovoapi/json_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kovoapi {

// Appends the JSON form of value to out: a declared record (fields in order,
// omit_empty honoured, an absent list not so marked as null), std::string,
// std::int32_t, std::vector<E> or std::optional<std::vector<E>>. Strings escape
// <, > and & as \u003c, \u003e, \u0026, U+2028/U+2029, and write invalid UTF-8
// bytes as \ufffd. No line feed is added.
template <class T>
void AppendJson(std::string& out, const T& value);

namespace json_detail {

void AppendString(std::string& out, std::string_view text);
void AppendInt(std::string& out, std::int32_t number);

template <class T>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};

// What omit_empty leaves out: empty text, 0, and lists that are absent or of length 0.
template <class T>
bool IsEmptyForWriting(const T& value) {
  if constexpr (is_optional_vector<T>::value) {
    return !value || value->empty();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return value == 0;
  } else {
    return false;
  }
}

// The length of value's JSON form, escapes aside and fields that omit_empty leaves out
// counted: what ToJson makes room for at once, so that the text is not copied over as it
// grows, and a short one stays within the string itself.
template <class T>
std::size_t SizeHint(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return value.size() + 2;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return 11;
  } else if constexpr (is_optional_vector<T>::value) {
    return value ? SizeHint(*value) : 4;
  } else if constexpr (is_vector<T>::value) {
    // The brackets and a comma between elements.
    std::size_t size = value.empty() ? 2 : 1 + value.size();
    for (const auto& element : value) size += SizeHint(element);
    return size;
  } else {
    static_assert(is_json_record<T>, "SizeHint needs a declared record, text, int32 or list");
    // The braces, a comma between fields, each quoted key and its colon.
    std::size_t size = 1;
    ForEachField<T>([&](const auto& field) {
      size += 1 + field.key.size() + 3 + SizeHint(value.*field.member);
    });
    return size < 2 ? 2 : size;
  }
}

}  // namespace json_detail

template <class T>
std::string ToJson(const T& value) {
  std::string out;
  out.reserve(json_detail::SizeHint(value));
  AppendJson(out, value);
  return out;
}

template <class T>
void AppendJson(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    json_detail::AppendString(out, value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    json_detail::AppendInt(out, value);
  } else if constexpr (is_optional_vector<T>::value) {
    if (value) {
      AppendJson(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (json_detail::is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      AppendJson(out, element);
    }
    out += ']';
  } else {
    static_assert(is_json_record<T>, "AppendJson needs a declared record, text, int32 or list");
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& field) {
      const auto& member = value.*field.member;
      if ((field.flags & omit_empty) && json_detail::IsEmptyForWriting(member)) return;
      if (!first) out += ',';
      first = false;
      json_detail::AppendString(out, field.key);
      out += ':';
      AppendJson(out, member);
    });
    out += '}';
  }
}

}  // namespace kovoapi
