#pragma once

#include "kovoapi/json_fields.hpp"

#include <string>

namespace kovoapi {

// Appends the JSON form of value to out: a declared record (fields in order,
// omit_empty honoured, an absent list not so marked as null), std::string,
// std::int32_t, std::vector<E> or std::optional<std::vector<E>>. Strings escape
// <, > and & as \u003c, \u003e, \u0026, U+2028/U+2029, and write invalid UTF-8
// bytes as \ufffd. No line feed is added.
template <class T>
void AppendJson(std::string& out, const T& value);

template <class T>
std::string ToJson(const T& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

}  // namespace kovoapi
