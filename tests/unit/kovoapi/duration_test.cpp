/*
 * Checks how durations are written. Below a second there is one unit, ns, µs or ms; from a second
 * on, hours, minutes and seconds, where a larger unit brings in the smaller ones even at zero, as
 * in 1h0m0s. Decimals go down to the nanosecond and lose their trailing zeros.
 */
#include "kovoapi/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  std::int64_t ns;
  std::string text;
};

// The last row ends in 808 where the one before it ends in 807: the smallest int64 has no positive
// counterpart, so its sign cannot be taken off by negating it as an int64.
TEST(Duration, WritesTheRequestLogNotation) {
  const std::vector<DurationCase> cases = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'001, "1.001\u00b5s"},
      {687'200, "687.2\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'000, "1ms"},
      {1'534'000, "1.534ms"},
      {1'000'001, "1.000001ms"},
      {10'500'000, "10.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'020'000'000, "1.02s"},
      {1'000'000'001, "1.000000001s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {62'500'000'000, "1m2.5s"},
      {3'599'000'000'000, "59m59s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'000'000'000, "1h1m1s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {90'000'000'000'000, "25h0m0s"},
      {-1'500'000, "-1.5ms"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(Duration, CutsDecimalsInsteadOfRounding) {
  // The digit after the last one kept must not carry over.
  EXPECT_EQ(FormatDuration(nanoseconds(1'999'999)), "1.999999ms");
  EXPECT_EQ(FormatDuration(nanoseconds(1'999)), "1.999\u00b5s");
  // This is 999.999999999 s, that is 16 minutes (960 s) and 39.999999999 s; rounding up would give
  // 16m40s.
  EXPECT_EQ(FormatDuration(nanoseconds(999'999'999'999)), "16m39.999999999s");
}

}  // namespace
}  // namespace kovoapi
