/*
 * Reads and saves the plans of days and weeks by date. A read parses the date, awaits the store
 * and maps the record to its API model; a save runs the other way and adds the caller's condition,
 * which the store checks as it writes. Bad dates are answered 400 and failed reads 500, while a
 * save leaves its outcome to WriteAnswer. The month operations never reach the store.
 */
#include "service/api_plan_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"
#include "service/versioned_answer.hpp"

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
  // The move takes only the record, so the version can still go into the answer.
  auto plan = Take<kovoapi::PlanDay>(mapper->PlanDayDsToApi(std::move(stored->record)),
                                     "GetPlanDayForDate");
  co_return ReadAnswer(Response(200, plan), stored->version);
}

ServiceAwaitable PlanApiService::GetPlanMonthForDate(std::string) {
  co_return ServiceResult{Response(501),
                          common::Error("GetPlanMonthForDate method not implemented")};
}

ServiceAwaitable PlanApiService::GetPlanWeekForDate(std::string date) {
  auto day = mapper->StringToDate(date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  // The date goes on as it was parsed; no step here turns it into the first day of its week.
  auto stored = co_await ds->GetPlanWeekForDate(*day);
  if (!stored) co_return ServiceResult{Response(500), stored.error()};
  auto plan = Take<kovoapi::PlanWeek>(mapper->PlanWeekDsToApi(std::move(stored->record)),
                                      "GetPlanWeekForDate");
  co_return ReadAnswer(Response(200, plan), stored->version);
}

ServiceAwaitable PlanApiService::SavePlanForDay(kovoapi::PlanDay planDay,
                                                common::Precondition condition) {
  // An unreadable date is refused; the plan is stored under the date parsed here.
  auto day = mapper->StringToDate(planDay.Date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto written = co_await ds->WritePlanDay(mapper->PlanDayApiToDs(std::move(planDay), *day),
                                           std::move(condition));
  co_return WriteAnswer(written);
}

ServiceAwaitable PlanApiService::SavePlanForMonth(kovoapi::PlanMonth) {
  co_return ServiceResult{Response(501), common::Error("SavePlanForMonth method not implemented")};
}

ServiceAwaitable PlanApiService::SavePlanForWeek(kovoapi::PlanWeek planWeek,
                                                 common::Precondition condition) {
  // The plan's own Date picks the week, and it must be parsed before the plan is moved into the
  // mapper.
  auto day = mapper->StringToDate(planWeek.Date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto written = co_await ds->WritePlanWeek(mapper->PlanWeekApiToDs(std::move(planWeek), *day),
                                            std::move(condition));
  // written is passed on untested: it may hold an error, or a write that was not made because its
  // condition failed.
  co_return WriteAnswer(written);
}

std::shared_ptr<kovoapi::PlanApiServicer> NewPlanApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<PlanApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
