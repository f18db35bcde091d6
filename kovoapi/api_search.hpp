/*
 * Declares a controller with a single GET route and the factory that makes it under a shared_ptr,
 * which Routes relies on to keep the controller alive.
 */
#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// Search through every kind of record.
class SearchApiController : public Router,
                            public std::enable_shared_from_this<SearchApiController> {
 public:
  explicit SearchApiController(std::shared_ptr<SearchApiServicer> s);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> SearchRecords(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<SearchApiServicer> service;
  // Set by the constructor to DefaultErrorHandler; with no setter or options here, it stays that.
  ErrorHandler errorHandler;
};

std::shared_ptr<Router> NewSearchApiController(std::shared_ptr<SearchApiServicer> s);

}  // namespace kovoapi
