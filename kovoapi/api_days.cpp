/*
 * Turns a GET for a span of dates into a service call. The controller checks only that both
 * parameters are present; the texts go to the service as sent, and parse errors and service
 * results are answered through the same errorHandler.
 */
#include "kovoapi/api_days.hpp"

#include "kovoapi/controller.hpp"
#include "kovoapi/query.hpp"

#include <utility>

namespace kovoapi {

DaysApiController::DaysApiController(std::shared_ptr<DaysApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

kovoapi::Routes DaysApiController::Routes() const {
  // The handler holds a shared pointer to the controller, which must therefore itself be owned by
  // a shared_ptr.
  auto self = shared_from_this();
  return {
      {"GetDayOverview", "GET", "/api/v1/days",
       [self](Request& r, ResponseWriter& w) { return self->GetDayOverview(r, w); }},
  };
}

boost::asio::awaitable<void> DaysApiController::GetDayOverview(Request& r,
                                                               ResponseWriter& w) const {
  common::Result<QueryValues> query = ParseQuery(r.query, {"from", "to"});
  if (query) {
    for (const char* name : {"from", "to"}) {
      if (query->contains(name)) continue;
      query = common::Error(std::string("query parameter \"") + name + "\" is missing",
                            common::ErrorKind::Parsing);
      // query now holds an error and must not be dereferenced again. With both parameters missing,
      // only "from" is reported.
      break;
    }
  }
  if (!query) {
    errorHandler(w, r, query.error(), nullptr);
    co_return;
  }
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetDayOverview((*query)["from"], (*query)["to"]));
}

std::shared_ptr<Router> NewDaysApiController(std::shared_ptr<DaysApiServicer> s) {
  return std::make_shared<DaysApiController>(std::move(s));
}

}  // namespace kovoapi
