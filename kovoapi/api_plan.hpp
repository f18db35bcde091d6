#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// The HTTP handlers of day, week and month plans.
class PlanApiController : public Router, public std::enable_shared_from_this<PlanApiController> {
 public:
  explicit PlanApiController(std::shared_ptr<PlanApiServicer> s);

  void setErrorHandler(ErrorHandler handler);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> GetPlanDayForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> GetPlanMonthForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> GetPlanWeekForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> SavePlanForDay(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> SavePlanForMonth(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> SavePlanForWeek(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<PlanApiServicer> service;
  ErrorHandler errorHandler;
};

using PlanApiOption = std::function<void(PlanApiController&)>;

// The controller over the servicer, answering errors through DefaultErrorHandler
// unless an option replaces it; the options apply in the order given.
std::shared_ptr<Router> NewPlanApiController(std::shared_ptr<PlanApiServicer> s,
                                             std::vector<PlanApiOption> opts = {});

}  // namespace kovoapi
