#pragma once

#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovoapi {

// The inbox routes: add a note, delete a note by its number, list the notes.
class InboxApiController : public Router, public std::enable_shared_from_this<InboxApiController> {
 public:
  explicit InboxApiController(std::shared_ptr<InboxApiServicer> s);

  void setErrorHandler(ErrorHandler handler);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> AddInboxItem(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> DeleteInboxItem(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> GetInboxItems(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<InboxApiServicer> service;
  ErrorHandler errorHandler;
};

using InboxApiOption = std::function<void(InboxApiController&)>;

// The controller answering errors through DefaultErrorHandler unless an option says otherwise.
std::shared_ptr<Router> NewInboxApiController(std::shared_ptr<InboxApiServicer> s,
                                              std::vector<InboxApiOption> opts = {});

}  // namespace kovoapi
