#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// The HTTP handlers of the tracking categories and the tracked values of a day.
class TrackingApiController : public Router,
                              public std::enable_shared_from_this<TrackingApiController> {
 public:
  explicit TrackingApiController(std::shared_ptr<TrackingApiServicer> s);

  void setErrorHandler(ErrorHandler handler);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> GetTrackingCategories(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> GetTrackingEntryForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> WriteTrackingEntry(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<TrackingApiServicer> service;
  ErrorHandler errorHandler;
};

using TrackingApiOption = std::function<void(TrackingApiController&)>;

// The controller over the servicer, answering errors through DefaultErrorHandler
// unless an option replaces it; the options apply in the order given.
std::shared_ptr<Router> NewTrackingApiController(std::shared_ptr<TrackingApiServicer> s,
                                                 std::vector<TrackingApiOption> opts = {});

}  // namespace kovoapi
