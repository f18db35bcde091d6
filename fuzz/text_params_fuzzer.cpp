// The two parsers of path texts, each against a reference written here from
// their rules alone: StringToDate (with DateToString back) and
// parseInt32Parameter. Every input is tried as both.
#include "common/process_log.hpp"
#include "kovoapi/routers.hpp"
#include "mapping/mapperImpl.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Not returning is what lets the checks below read a result's value or error right after the test
// that would have failed. The abort makes the fuzzer keep the input as a crash, and the explicit
// lengths are needed because the views need not end in a zero byte.
[[noreturn]] void Fail(const char* what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\ninput:  %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Callers pass at most four characters already checked as digits, so the sum cannot overflow an
// int.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool IsLeap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table directly.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 0000-01-01 by counting whole years (leap years in [0, year): year 0
// is one) and the months before, a method unlike the library's civil algorithm.
std::int64_t DayNumber(std::int64_t year, int month, int day) {
  // Rounding up counts year 0 as a leap year: year 1 gives 365 + 1 - 1 + 1 = 366, and 1970 gives
  // 719050 + 493 - 20 + 5 = 719528.
  std::int64_t days = 365 * year + (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// Midnight UTC of YYYY-MM-DD in microseconds since 1970, or none.
std::optional<std::int64_t> ReferenceDate(std::string_view text) {
  // The length is tested first, so that the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(text[i])) return std::nullopt;
  const int year = Digits(text.substr(0, 4));
  const int month = Digits(text.substr(5, 2));
  const int day = Digits(text.substr(8, 2));
  // The month's range must be tested before DaysInMonth uses it as an index. 1900-02-29 gives
  // none, while 2000-02-29 is a day.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  const std::int64_t days = DayNumber(year, month, day) - DayNumber(1970, 1, 1);
  // Days before 1970 come out negative: 1969-12-31 is day -1, so -86'400'000'000.
  return days * 86'400'000'000;
}

void CheckDate(const mapping::Mapper& mapper, std::string_view text) {
  const common::Result<common::TimePoint> parsed = mapper.StringToDate(text);
  const std::optional<std::int64_t> expected = ReferenceDate(text);
  if (!expected) {
    if (parsed) Fail("StringToDate accepted a text that names no day", text);
    if (parsed.error().text().empty()) Fail("StringToDate refused without a message", text);
    return;
  }
  if (!parsed) Fail("StringToDate refused a calendar date", text, parsed.error().text());
  // This compares raw ticks, so it relies on TimePoint counting microseconds since 1970.
  if (parsed->time_since_epoch().count() != *expected)
    Fail("StringToDate gave another point in time", text);
  if (mapper.DateToString(*parsed) != text) Fail("DateToString did not give the text back", text);
}

// Any instant of the years 0000 to 9999: DateToString names its UTC day, which
// StringToDate turns into that day's midnight.
void CheckInstant(const mapping::Mapper& mapper, std::string_view input) {
  // The first eight bytes choose the instant; shorter inputs are skipped and further bytes have no
  // effect.
  if (input.size() < sizeof(std::uint64_t)) return;
  std::uint64_t raw;
  // Copied rather than read through a cast pointer, because the input may not be aligned for a
  // 64-bit integer.
  std::memcpy(&raw, input.data(), sizeof raw);
  constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
  const std::int64_t first = DayNumber(0, 1, 1) - DayNumber(1970, 1, 1);
  const std::int64_t span = DayNumber(10000, 1, 1) - DayNumber(0, 1, 1);
  // The remainder picks one of the 3652425 days and the quotient the time within it. A raw value
  // of 0 is midnight of 0000-01-01, and 3652425 is one microsecond later.
  const std::int64_t micros = (first + static_cast<std::int64_t>(raw % span)) * kMicrosPerDay +
                              static_cast<std::int64_t>((raw / span) % kMicrosPerDay);
  const common::TimePoint instant{std::chrono::microseconds(micros)};
  const std::string text = mapper.DateToString(instant);
  const common::Result<common::TimePoint> day = mapper.StringToDate(text);
  if (!day) Fail("DateToString gave a text that StringToDate refuses", text);
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again to round down. For -1 this subtracts 86'399'999'999 and gives -86'400'000'000, the
  // start of 1969-12-31.
  const std::int64_t midnight = micros - ((micros % kMicrosPerDay) + kMicrosPerDay) % kMicrosPerDay;
  if (day->time_since_epoch().count() != midnight) Fail("the day of an instant moved", text);
}

enum class IntOutcome { Value, Syntax, Range };

// Optional sign, then one or more decimal digits, within 32 bits.
IntOutcome ReferenceInt(std::string_view text, std::int64_t& value) {
  // Syntax is settled before size, so a long run of digits ending in a letter is Syntax, not
  // Range. The value is left unset for Syntax and for numbers of more than ten digits.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return IntOutcome::Syntax;
  for (char c : text)
    if (!IsDigit(c)) return IntOutcome::Syntax;
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  // With leading zeros gone, eleven digits are surely beyond 32 bits, and ten still fit the 64-bit
  // sum.
  if (text.size() > 10) return IntOutcome::Range;
  value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (negative) value = -value;
  // The sign is applied before this test because the limits differ: -2147483648 is a Value,
  // 2147483648 is Range.
  return value < INT32_MIN || value > INT32_MAX ? IntOutcome::Range : IntOutcome::Value;
}

void CheckInt(std::string_view text) {
  for (bool required : {true, false}) {
    const common::Result<std::int32_t> parsed = kovoapi::parseInt32Parameter(text, required);
    if (text.empty()) {
      if (required && (parsed || parsed.error().text() != "required parameter is missing"))
        Fail("an empty required parameter was not refused as missing", text);
      if (!required && (!parsed || *parsed != 0))
        Fail("an empty optional parameter is not 0", text);
      // The reference would call an empty text Syntax, but here the outcome depends on the
      // required flag, so it is settled before the switch.
      continue;
    }
    std::int64_t expected = 0;
    switch (ReferenceInt(text, expected)) {
      case IntOutcome::Value:
        if (!parsed) Fail("a 32-bit integer was refused", text, parsed.error().text());
        if (*parsed != expected) Fail("parseInt32Parameter gave another number", text);
        break;
      case IntOutcome::Syntax:
        if (parsed) Fail("a text that is no integer was accepted", text);
        if (parsed.error().text().find("invalid syntax") == std::string::npos)
          Fail("a syntax error without its message", text, parsed.error().text());
        break;
      case IntOutcome::Range:
        if (parsed) Fail("a number outside 32 bits was accepted", text);
        if (parsed.error().text().find("out of range") == std::string::npos)
          Fail("a range error without its message", text, parsed.error().text());
        break;
    }
  }
}

}  // namespace

// libFuzzer calls this once before the first input, so the sink is set before any parsing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // StringToDate logs each refusal; a fuzzer run makes millions.
  common::SetLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and shared by all later ones.
  static const std::shared_ptr<const mapping::Mapper> mapper = mapping::NewMapperImpl();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckDate(*mapper, text);
  CheckInstant(*mapper, text);
  CheckInt(text);
  return 0;
}
