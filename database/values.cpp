/*
 * Converts between the fields of records and what the server exchanges: parameters go out as text
 * with a type identifier, result cells come in as big-endian binary. Encode picks text and type
 * from the column type, and ArrayOf folds parameters made that way into one array literal. Decode
 * checks a cell's type, and for numbers and times its size, before reading it, and gives an error
 * on a mismatch. RenderStatement puts the same parameters back into the statement's text for the
 * log.
 */
#include "database/values.hpp"

#include "common/log_text.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace database {
namespace {

using std::chrono::days;
using std::chrono::microseconds;

// Both the date and the time stamp of the server count from 2000-01-01 UTC.
constexpr std::chrono::sys_days kServerEpoch = std::chrono::year{2000} / 1 / 1;

// Digits written by hand: this runs for every date of every statement, and a formatted
// print costs several times as much.
void AppendDigits(std::string& out, unsigned value, int width) {
  // The width may be at most 10. Digits beyond it are lost from the left: 12345 at width 4 would
  // give 2345, which is why DayText prints years above 9999 another way.
  char digits[10];
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// The server counts years before 1 from 1 BC, which is the year 0 of the calendar here,
// and refuses a year 0 or a negative year written as such.
bool BeforeCommonEra(std::chrono::sys_days day) {
  return static_cast<int>(std::chrono::year_month_day{day}.year()) < 1;
}

// The date without its era; see BeforeCommonEra.
std::string DayText(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  int year = static_cast<int>(ymd.year());
  // Year 0 becomes 1 and year -43 becomes 44; the caller must add the era, or the date would read
  // as one of the common era.
  if (year < 1) year = 1 - year;
  std::string text;
  text.reserve(40);
  if (year > 9999) {
    char printed[16];
    std::snprintf(printed, sizeof printed, "%04d", year);
    text = printed;
  } else {
    AppendDigits(text, static_cast<unsigned>(year), 4);
  }
  text.push_back('-');
  AppendDigits(text, static_cast<unsigned>(ymd.month()), 2);
  text.push_back('-');
  AppendDigits(text, static_cast<unsigned>(ymd.day()), 2);
  return text;
}

constexpr std::string_view kEraSuffix = " BC";

std::string InstantText(common::TimePoint t) {
  // Rounding down, not toward zero, keeps the time of day from being negative before 1970: one
  // hour before the epoch is 1969-12-31 and 23:00, not 1970-01-01 and minus one hour.
  auto day = std::chrono::floor<days>(t);
  std::chrono::hh_mm_ss time{std::chrono::floor<microseconds>(t - day)};
  std::string text = DayText(day);
  text.push_back(' ');
  AppendDigits(text, static_cast<unsigned>(time.hours().count()), 2);
  text.push_back(':');
  AppendDigits(text, static_cast<unsigned>(time.minutes().count()), 2);
  text.push_back(':');
  AppendDigits(text, static_cast<unsigned>(time.seconds().count()), 2);
  text.push_back('.');
  AppendDigits(text, static_cast<unsigned>(time.subseconds().count()), 6);
  text.append("+00");
  // The era closes the whole text, after the offset, as in "0044-03-15 12:00:00.000000+00 BC".
  if (BeforeCommonEra(day)) text.append(kEraSuffix);
  return text;
}

template <class Int>
Int BigEndian(std::string_view cell) {
  // Collected unsigned and narrowed at the end, so the sign comes from the top bit of Int: the
  // bytes FF FE read as a 16-bit integer give -2. The cell must be exactly as wide as Int, which
  // the callers check first.
  std::uint64_t v = 0;
  for (unsigned char c : cell) v = (v << 8) | c;
  return static_cast<Int>(v);
}

common::Error Unreadable(std::string_view column, unsigned type) {
  return common::Error("column \"" + std::string(column) + "\" has type " + std::to_string(type) +
                       ", which the record cannot hold");
}

bool IsText(unsigned type) {
  return type == oid::kText || type == oid::kVarchar || type == oid::kBpchar ||
         type == oid::kName || type == oid::kJson;
}

}  // namespace

Param Encode(models::ColumnType, std::int32_t value) {
  return {std::to_string(value), oid::kInt4};
}

Param Encode(models::ColumnType type, const std::string& value) {
  // The explicit copy is a temporary, so this reaches the overload that takes its text over;
  // passing value itself would call this function again without end.
  return Encode(type, std::string(value));
}

Param Encode(models::ColumnType type, std::string&& value) {
  if (type == models::ColumnType::Jsonb) {
    // An empty text is no JSON document, so it is stored as NULL, which Decode turns back into an
    // empty text.
    if (value.empty()) return {std::nullopt, oid::kJsonb};
    return {std::move(value), oid::kJsonb};
  }
  return {std::move(value), oid::kText};
}

Param Encode(models::ColumnType type, common::TimePoint value) {
  if (type == models::ColumnType::Date) {
    // The time of day is dropped in UTC, downward also before 1970.
    const auto day = std::chrono::floor<days>(value);
    std::string text = DayText(day);
    if (BeforeCommonEra(day)) text.append(kEraSuffix);
    return {std::move(text), oid::kDate};
  }
  return {InstantText(value), oid::kTimestamptz};
}

common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      std::int32_t& out) {
  // NULL and a stored 0 look the same to the caller afterwards.
  if (!cell) {
    out = 0;
    return {};
  }
  // The size is checked along with the type, since BigEndian takes whatever length it is given. A
  // two-byte integer is widened with its sign.
  if ((type == oid::kInt4 && cell->size() == 4) || (type == oid::kInt2 && cell->size() == 2)) {
    out = type == oid::kInt4 ? BigEndian<std::int32_t>(*cell) : BigEndian<std::int16_t>(*cell);
    return {};
  }
  return Unreadable(column, type);
}

common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      std::string& out) {
  if (!cell) {
    out.clear();
    return {};
  }
  if (IsText(type)) {
    out.assign(*cell);
    return {};
  }
  // Binary jsonb is a format version byte, then the document's text.
  if (type == oid::kJsonb && !cell->empty() && (*cell)[0] == 1) {
    out.assign(cell->substr(1));
    return {};
  }
  return Unreadable(column, type);
}

common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      common::TimePoint& out) {
  if (!cell) {
    out = common::TimePoint{};
    return {};
  }
  if (type == oid::kDate && cell->size() == 4) {
    // The count is signed: 366 is 2001-01-01, as 2000 was a leap year, and -1 is 1999-12-31.
    out = common::TimePoint{kServerEpoch + days(BigEndian<std::int32_t>(*cell))};
    return {};
  }
  if ((type == oid::kTimestamptz || type == oid::kTimestamp) && cell->size() == 8) {
    out = common::TimePoint{kServerEpoch} + microseconds(BigEndian<std::int64_t>(*cell));
    return {};
  }
  return Unreadable(column, type);
}

Param ArrayOf(const Params& elements) {
  // Without elements the result is "{}" as an array of texts. Otherwise the last element's type
  // decides, so a mixed list would be sent under the wrong type for some.
  unsigned type = oid::kText;
  std::string text = "{";
  for (const Param& element : elements) {
    type = element.oid;
    if (text.size() > 1) text += ',';
    if (!element.text) {
      // Left bare, since a quoted "NULL" would be the four-letter text.
      text += "NULL";
      continue;
    }
    text += '"';
    for (char c : *element.text) {
      // A quote or backslash inside an element would otherwise end it or swallow the next
      // character: a"b is written as "a\"b".
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += '}';
  switch (type) {
    case oid::kInt4:
      return {std::move(text), oid::kInt4Array};
    case oid::kDate:
      return {std::move(text), oid::kDateArray};
    case oid::kTimestamptz:
      return {std::move(text), oid::kTimestamptzArray};
    case oid::kText:
      return {std::move(text), oid::kTextArray};
    default:
      throw std::logic_error("no array of the type " + std::to_string(type));
  }
}

std::string RenderStatement(std::string_view sql, const Params& params) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    std::size_t digits = 0;
    // Takes the longest run of digits, so $12 is the twelfth parameter and not the first followed
    // by a 2.
    while (sql[i] == '$' && i + 1 + digits < sql.size() &&
           std::isdigit(static_cast<unsigned char>(sql[i + 1 + digits])) != 0) {
      ++digits;
    }
    std::size_t n = digits ? std::stoul(std::string(sql.substr(i + 1, digits))) : 0;
    // A $ without a number, $0 or a number past the last parameter stays as written: the $ is
    // copied here and its digits by the next rounds.
    if (n == 0 || n > params.size()) {
      out.push_back(sql[i]);
      continue;
    }
    const Param& p = params[n - 1];
    if (!p.text) {
      out += "NULL";
    } else if (p.oid == oid::kInt4) {
      out += *p.text;
    } else {
      out.push_back('\'');
      for (char c : common::LogText(*p.text)) {
        // Doubled as in an SQL literal: it's becomes 'it''s'.
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
      }
      out.push_back('\'');
    }
    // Skips the number, and the loop's own step passes the $. Inserted values are not scanned
    // again, so a $1 within a text stays as it is.
    i += digits;
  }
  return out;
}

}  // namespace database
