// The JSON reader and writer on arbitrary bodies. The first byte picks what the
// rest is read into: an API record, or a stored list as the mapper reads it.
// Whatever the reader accepts must be written by the writer as valid JSON that
// an independent decoder finds equal to the record, and must read back to the
// same record. A refused body must leave the record untouched.
#include "fuzz/normalize.hpp"
#include "kovoapi/json_reader.hpp"
#include "kovoapi/json_writer.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_plan_week_item.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_category.hpp"
#include "kovoapi/model_tracking_entry.hpp"
#include "kovoapi/model_tracking_item.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kovoapi;
namespace bj = boost::json;

[[noreturn]] void Fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput:  %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The written JSON, decoded by Boost.JSON's own DOM, against the record: every
// text decodes to the same bytes, numbers to the same value, and exactly the
// fields that are not omitted are there, in declaration order.
template <class T>
bool SameAs(const bj::value& json, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return json.is_string() && std::string_view(json.get_string()) == value;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return json.is_int64() && json.get_int64() == value;
  } else if constexpr (is_optional_vector<T>::value) {
    if (!value) return json.is_null();
    if (!json.is_array() || json.get_array().size() != value->size()) return false;
    for (std::size_t i = 0; i < value->size(); ++i)
      if (!SameAs(json.get_array()[i], (*value)[i])) return false;
    return true;
  } else {
    if (!json.is_object()) return false;
    const bj::object& object = json.get_object();
    auto next = object.begin();
    bool same = true;
    ForEachField<T>([&](const auto& field) {
      const auto& member = value.*field.member;
      if ((field.flags & omit_empty) && json_detail::IsEmptyForWriting(member)) return;
      if (!same || next == object.end() || next->key() != field.key ||
          !SameAs(next->value(), member)) {
        same = false;
        return;
      }
      ++next;
    });
    return same && next == object.end();
  }
}

// Bytes that must never stand unescaped in written JSON, so that an answer
// cannot be read as markup or break a script line.
bool HasUnsafeBytes(std::string_view json) {
  return json.find_first_of("<>&") != std::string_view::npos ||
         json.find("\xE2\x80\xA8") != std::string_view::npos ||
         json.find("\xE2\x80\xA9") != std::string_view::npos;
}

template <class T>
void Check(std::string_view body, bool allowUnknownFields, common::Status (*required)(const T&)) {
  const ReadOptions options{.allowUnknownFields = allowUnknownFields};
  T value{};
  const common::Status read = ReadJson(body, value, options);
  if (!read) {
    if (!(value == T{})) Fail("a refused body changed the record", body, read.error().text());
    if (read.error().text().empty()) Fail("a refusal without a message", body, "");
    return;
  }
  if (required) (void)required(value);

  const std::string written = ToJson(value);
  if (HasUnsafeBytes(written)) Fail("unescaped <, >, & or line separator", body, written);
  boost::system::error_code ec;
  const bj::value decoded = bj::parse(written, ec);
  if (ec) Fail("the writer gave invalid JSON", body, written);
  if (!SameAs(decoded, value)) Fail("the written JSON differs from the record", body, written);

  T again{};
  const common::Status reread = ReadJson(written, again, options);
  if (!reread) Fail("the reader refused the writer's JSON", body, reread.error().text());
  T expected = value;
  fuzz::Normalize(expected);
  if (!(again == expected)) Fail("reading back gave another record", body, written);
  if (ToJson(again) != written) Fail("writing again gave other JSON", body, written);
}

using TextList = std::optional<std::vector<std::string>>;
using WeekItemList = std::optional<std::vector<PlanWeekItem>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr unsigned kKinds = 12;
  const unsigned kind = data[0] % kKinds;
  // The controllers refuse unknown keys; the mapper's stored lists pass over them.
  const bool lenient = (data[0] / kKinds) % 2 == 1;
  switch (kind) {
    case 0:
      Check<InboxItem>(body, lenient, AssertInboxItemRequired);
      break;
    case 1:
      Check<JournalEntry>(body, lenient, AssertJournalEntryRequired);
      break;
    case 2:
      Check<PlanDay>(body, lenient, AssertPlanDayRequired);
      break;
    case 3:
      Check<PlanWeek>(body, lenient, AssertPlanWeekRequired);
      break;
    case 4:
      Check<PlanWeekItem>(body, lenient, AssertPlanWeekItemRequired);
      break;
    case 5:
      Check<PlanMonth>(body, lenient, AssertPlanMonthRequired);
      break;
    case 6:
      Check<TrackingEntry>(body, lenient, AssertTrackingEntryRequired);
      break;
    case 7:
      Check<TrackingItem>(body, lenient, AssertTrackingItemRequired);
      break;
    case 8:
      Check<TrackingCategories>(body, lenient, AssertTrackingCategoriesRequired);
      break;
    case 9:
      Check<TrackingCategory>(body, lenient, AssertTrackingCategoryRequired);
      break;
    case 10:
      Check<TextList>(body, lenient, nullptr);
      break;
    default:
      Check<WeekItemList>(body, lenient, nullptr);
      break;
  }
  return 0;
}
