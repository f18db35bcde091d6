#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// The overview of days: which dates of a span hold which kinds of record.
class DaysApiController : public Router, public std::enable_shared_from_this<DaysApiController> {
 public:
  explicit DaysApiController(std::shared_ptr<DaysApiServicer> s);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> GetDayOverview(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<DaysApiServicer> service;
  ErrorHandler errorHandler;
};

std::shared_ptr<Router> NewDaysApiController(std::shared_ptr<DaysApiServicer> s);

}  // namespace kovoapi
