#pragma once

#include "kovoapi/impl.hpp"
#include "kovoapi/json_writer.hpp"

#include <optional>
#include <string>

namespace kovoapi {

// A response without a body (written as null).
inline ImplResponse Response(int code) { return ImplResponse{code, std::nullopt}; }

// A response whose body is the value, written as JSON now.
template <class T>
ImplResponse Response(int code, const T& body) {
  return ImplResponse{code, ToJson(body)};
}

}  // namespace kovoapi
