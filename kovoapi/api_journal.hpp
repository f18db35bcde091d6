#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// The journal routes: delete (not implemented), read and write the entry of a date.
class JournalApiController : public Router,
                             public std::enable_shared_from_this<JournalApiController> {
 public:
  explicit JournalApiController(std::shared_ptr<JournalApiServicer> s);

  void setErrorHandler(ErrorHandler handler);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> DeleteJournalEntryForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> GetJournalEntryForDate(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> WriteJournalEntry(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<JournalApiServicer> service;
  ErrorHandler errorHandler;
};

using JournalApiOption = std::function<void(JournalApiController&)>;

// The controller answering errors through DefaultErrorHandler unless an option says otherwise.
std::shared_ptr<Router> NewJournalApiController(std::shared_ptr<JournalApiServicer> s,
                                                std::vector<JournalApiOption> opts = {});

}  // namespace kovoapi
