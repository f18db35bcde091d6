#pragma once

#include <cstdint>
#include <string>

namespace kovoapi {

// The largest body of a request, unless a LargeBody says otherwise.
inline constexpr std::uint64_t kBodyLimit = 8u << 20;

// The one path whose requests may have a larger body: a POST whose target's path is exactly
// path takes a body of up to limit bytes. It draws on the request budget as any large body
// does, and the budget's reserve is as large as such a request.
struct LargeBody {
  std::string path;
  std::uint64_t limit = 0;
};

}  // namespace kovoapi
