/*
 * Answers which kinds of record each day of a span holds. Both ends are parsed and the span is
 * checked before the store is asked, so a refused request reads nothing. The store's flags for
 * each day then become a date text and a list of names, in the order the store gave the days.
 */
#include "service/api_days_service.hpp"

#include "kovoapi/helpers.hpp"
#include "kovoapi/model_day_overview.hpp"

#include <chrono>
#include <utility>
#include <vector>

namespace service {
namespace {

// A leap year's dates, so that any calendar year fits in one request.
constexpr auto kLongestSpan = std::chrono::days(366);

kovoapi::ServiceResult Refused(std::string text) {
  return kovoapi::ServiceResult{kovoapi::Response(400), common::Error(std::move(text))};
}

}  // namespace

DaysApiService::DaysApiService(std::shared_ptr<DataStore> ds,
                               std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

kovoapi::ServiceAwaitable DaysApiService::GetDayOverview(std::string from, std::string to) {
  common::Result<common::TimePoint> first = mapper->StringToDate(from);
  if (!first) co_return Refused(first.error().text());
  common::Result<common::TimePoint> last = mapper->StringToDate(to);
  if (!last) co_return Refused(last.error().text());
  // Equal dates pass and ask for that one day.
  if (*last < *first) co_return Refused("\"to\" is before \"from\"");
  // Both ends count, so a span holds one date more than the difference: 1 January to 31 December
  // of a leap year differ by 365 days and pass, while the next 1 January makes 366 and is refused.
  if (*last - *first >= kLongestSpan) co_return Refused("the span is longer than 366 days");
  common::Result<std::vector<DayKinds>> days = co_await ds->GetDayKinds(*first, *last);
  if (!days) co_return kovoapi::ServiceResult{kovoapi::Response(500), days.error()};
  std::vector<kovoapi::DayOverview> overview;
  overview.reserve(days->size());
  for (const DayKinds& day : *days) {
    std::vector<std::string> kinds;
    if (day.Journal) kinds.emplace_back("journal");
    if (day.PlanDay) kinds.emplace_back("day_plan");
    if (day.Tracking) kinds.emplace_back("tracking");
    overview.push_back({mapper->DateToString(day.Date), std::move(kinds)});
  }
  co_return kovoapi::ServiceResult{kovoapi::Response(200, overview), std::nullopt};
}

std::shared_ptr<kovoapi::DaysApiServicer> NewDaysApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<DaysApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
