#include "service/api_plan_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"

#include <any>
#include <utility>

namespace service {

using common::Take;
using kovoapi::Response;
using kovoapi::ServiceAwaitable;
using kovoapi::ServiceResult;

PlanApiService::PlanApiService(std::shared_ptr<DataStore> ds,
                               std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

ServiceAwaitable PlanApiService::GetPlanDayForDate(std::string date) {
  auto day = mapper->StringToDate(date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  // A miss is no error: the store gives the record holding the date alone.
  auto stored = co_await ds->GetPlanDayForDate(*day);
  if (!stored) co_return ServiceResult{Response(500), stored.error()};
  auto plan =
      Take<kovoapi::PlanDay>(mapper->PlanDayDsToApi(std::move(*stored)), "GetPlanDayForDate");
  co_return ServiceResult{Response(200, plan), std::nullopt};
}

ServiceAwaitable PlanApiService::GetPlanMonthForDate(std::string) {
  co_return ServiceResult{Response(501),
                          common::Error("GetPlanMonthForDate method not implemented")};
}

ServiceAwaitable PlanApiService::GetPlanWeekForDate(std::string date) {
  auto day = mapper->StringToDate(date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto stored = co_await ds->GetPlanWeekForDate(*day);
  if (!stored) co_return ServiceResult{Response(500), stored.error()};
  auto plan =
      Take<kovoapi::PlanWeek>(mapper->PlanWeekDsToApi(std::move(*stored)), "GetPlanWeekForDate");
  co_return ServiceResult{Response(200, plan), std::nullopt};
}

ServiceAwaitable PlanApiService::SavePlanForDay(kovoapi::PlanDay planDay) {
  // An unreadable date is refused; the plan is stored under the date parsed here.
  auto day = mapper->StringToDate(planDay.Date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto written = co_await ds->WritePlanDay(mapper->PlanDayApiToDs(std::move(planDay), *day));
  if (!written) co_return ServiceResult{Response(500), written.error()};
  co_return ServiceResult{Response(200), std::nullopt};
}

ServiceAwaitable PlanApiService::SavePlanForMonth(kovoapi::PlanMonth) {
  co_return ServiceResult{Response(501), common::Error("SavePlanForMonth method not implemented")};
}

ServiceAwaitable PlanApiService::SavePlanForWeek(kovoapi::PlanWeek planWeek) {
  auto day = mapper->StringToDate(planWeek.Date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto written = co_await ds->WritePlanWeek(mapper->PlanWeekApiToDs(std::move(planWeek), *day));
  if (!written) co_return ServiceResult{Response(500), written.error()};
  co_return ServiceResult{Response(200), std::nullopt};
}

std::shared_ptr<kovoapi::PlanApiServicer> NewPlanApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<PlanApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
