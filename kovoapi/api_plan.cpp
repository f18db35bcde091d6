/*
 * Connects the plan paths for day, week and month to a servicer, with one read and one save for
 * each span. Reads pass the date from the path; saves first turn the body into a record of the
 * span's own type, checked by that type's Assert function. Both kinds finish in
 * WriteServiceResult, so errors, ETags and 304 answers behave alike for all three spans. The
 * controller itself keeps no plan data, only the servicer and the error handler.
 */
#include "kovoapi/api_plan.hpp"

#include "kovoapi/controller.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"

#include <string>
#include <utility>

namespace kovoapi {

PlanApiController::PlanApiController(std::shared_ptr<PlanApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

void PlanApiController::setErrorHandler(ErrorHandler handler) {
  // Every handler of this controller answers its errors through this one field, so replacing it
  // changes all six routes at once.
  errorHandler = std::move(handler);
}

kovoapi::Routes PlanApiController::Routes() const {
  // The lambdas capture this shared pointer rather than a bare this, so a request still running
  // keeps the controller alive even when the router has let go of it. Calling Routes on an object
  // no shared_ptr owns throws.
  auto self = shared_from_this();
  return {
      {"GetPlanDayForDate", "GET", "/api/v1/plan/day/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->GetPlanDayForDate(r, w); }},
      {"GetPlanMonthForDate", "GET", "/api/v1/plan/month/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->GetPlanMonthForDate(r, w); }},
      {"GetPlanWeekForDate", "GET", "/api/v1/plan/week/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->GetPlanWeekForDate(r, w); }},
      {"SavePlanForDay", "POST", "/api/v1/plan/day/entry/",
       [self](Request& r, ResponseWriter& w) { return self->SavePlanForDay(r, w); }},
      {"SavePlanForMonth", "POST", "/api/v1/plan/month/entry/",
       [self](Request& r, ResponseWriter& w) { return self->SavePlanForMonth(r, w); }},
      {"SavePlanForWeek", "POST", "/api/v1/plan/week/entry/",
       [self](Request& r, ResponseWriter& w) { return self->SavePlanForWeek(r, w); }},
  };
}

boost::asio::awaitable<void> PlanApiController::GetPlanDayForDate(Request& r,
                                                                  ResponseWriter& w) const {
  // The path variable is copied into a string of its own, which the servicer call receives as a
  // temporary that lives until the await is over.
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetPlanDayForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> PlanApiController::GetPlanMonthForDate(Request& r,
                                                                    ResponseWriter& w) const {
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetPlanMonthForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> PlanApiController::GetPlanWeekForDate(Request& r,
                                                                   ResponseWriter& w) const {
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetPlanWeekForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> PlanApiController::SavePlanForDay(Request& r,
                                                               ResponseWriter& w) const {
  auto rec = ReadRecord<PlanDay>(r, w, errorHandler, AssertPlanDayRequired);
  // Without a usable record the servicer is never called, so a body that fails its checks changes
  // no plan.
  if (!rec) co_return;
  // Read only once the body has proved usable, and passed by move along with the record.
  auto condition = PreconditionOf(r.header("If-Match"));
  WriteServiceResult(w, r, errorHandler,
                     co_await service->SavePlanForDay(std::move(*rec), std::move(condition)));
}

boost::asio::awaitable<void> PlanApiController::SavePlanForMonth(Request& r,
                                                                 ResponseWriter& w) const {
  auto rec = ReadRecord<PlanMonth>(r, w, errorHandler, AssertPlanMonthRequired);
  if (!rec) co_return;
  // The month's servicer call takes the record alone, so unlike the day and week saves this
  // handler does not read If-Match.
  WriteServiceResult(w, r, errorHandler, co_await service->SavePlanForMonth(std::move(*rec)));
}

boost::asio::awaitable<void> PlanApiController::SavePlanForWeek(Request& r,
                                                                ResponseWriter& w) const {
  // The template argument and the Assert function must name the same record type; a copied handler
  // needs both changed.
  auto rec = ReadRecord<PlanWeek>(r, w, errorHandler, AssertPlanWeekRequired);
  if (!rec) co_return;
  auto condition = PreconditionOf(r.header("If-Match"));
  WriteServiceResult(w, r, errorHandler,
                     co_await service->SavePlanForWeek(std::move(*rec), std::move(condition)));
}

std::shared_ptr<Router> NewPlanApiController(std::shared_ptr<PlanApiServicer> s,
                                             std::vector<PlanApiOption> opts) {
  auto controller = std::make_shared<PlanApiController>(std::move(s));
  // Options run in order on the finished controller, so when two set the error handler the later
  // one stays. An empty std::function among them would throw std::bad_function_call.
  for (const PlanApiOption& opt : opts) opt(*controller);
  return controller;
}

}  // namespace kovoapi
