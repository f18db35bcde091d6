/*
 * Turns a nanosecond count into text according to its magnitude: below a second one unit with
 * decimals, from there on hours, minutes and seconds. Integer division does all the splitting, so
 * digits are cut.
 */
#include "kovoapi/duration.hpp"

#include <cstdint>

namespace kovoapi {
namespace {

// Appends value / 10^decimals as a decimal number without trailing zeros.
void AppendFixed(std::string& out, std::uint64_t value, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  out += std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return;
  std::string digits = std::to_string(fraction);
  // to_string drops the fraction's leading zeros, so they are put back: 1020000000 with 9 decimals
  // leaves 20000000, padded to 020000000 and trimmed to 02.
  digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  out.push_back('.');
  out += digits;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds elapsed) {
  std::int64_t count = elapsed.count();
  if (count == 0) return "0s";
  std::string out;
  // The magnitude as unsigned, so the most negative count has one too.
  std::uint64_t ns = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out.push_back('-');
    // Negating in unsigned arithmetic cannot overflow.
    ns = ~ns + 1;
  }
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (ns < kMicro) {
    out += std::to_string(ns) + "ns";
  } else if (ns < kMilli) {
    AppendFixed(out, ns, 3);
    out += "\u00b5s";
  } else if (ns < kSecond) {
    AppendFixed(out, ns, 6);
    out += "ms";
  } else {
    if (ns >= kHour) out += std::to_string(ns / kHour) + "h";
    // Tests the whole time, not the remainder, so a full hour still shows its minutes as 0m.
    if (ns >= kMinute) out += std::to_string(ns % kHour / kMinute) + "m";
    AppendFixed(out, ns % kMinute, 9);
    out += "s";
  }
  return out;
}

}  // namespace kovoapi
