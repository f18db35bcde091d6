#pragma once

#include "common/error.hpp"

#include <any>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace common {

namespace detail {

[[noreturn]] inline void ThrowWrongType(const std::any& value, const char* operation) {
  throw std::logic_error(std::string(operation) + " was given a value of type " +
                         value.type().name());
}

}  // namespace detail

// The value of the one type that an operation takes: the layers hand records to each
// other as std::any, and a value of another type is a programming error.
template <class T>
const T& Take(const std::any& value, const char* operation) {
  if (const T* held = std::any_cast<T>(&value)) return *held;
  detail::ThrowWrongType(value, operation);
}

// The same, moving the value out.
template <class T>
T Take(std::any&& value, const char* operation) {
  if (T* held = std::any_cast<T>(&value)) return std::move(*held);
  detail::ThrowWrongType(value, operation);
}

// A failed Result<std::any>: std::any would take an Error too, so the error side is named.
inline Result<std::any> AnyError(Error error) {
  return Result<std::any>(boost::system::in_place_error, std::move(error));
}

}  // namespace common
