#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kovoapi {

// What every service operation returns: the HTTP status and the body to send.
// The body is held already written as JSON text (see Response in helpers.hpp);
// none is sent as null.
struct ImplResponse {
  int Code = 0;
  std::optional<std::string> Body;
  // The entity tag of what the answer is about, sent as ETag; empty for none.
  std::string ETag;
  // The number of the record the request stored, which the answer names in Location.
  std::optional<std::int32_t> Stored;
};

}  // namespace kovoapi
