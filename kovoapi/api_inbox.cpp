/*
 * Serves the inbox over HTTP by passing requests on to a shared servicer and writing its outcome
 * back. NewInboxApiController builds the controller and applies the options, Routes binds paths to
 * the member coroutines, and each coroutine turns its request into arguments, awaits the servicer
 * and ends in WriteServiceResult. Input that cannot be used ends the handler before the servicer
 * is called.
 */
#include "kovoapi/api_inbox.hpp"

#include "kovoapi/controller.hpp"
#include "kovoapi/routers.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kovoapi {
namespace {

// The inbox's path; a note's own path adds its number.
constexpr std::string_view kInboxPath = "/api/v1/inbox/";

}  // namespace

InboxApiController::InboxApiController(std::shared_ptr<InboxApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

void InboxApiController::setErrorHandler(ErrorHandler handler) {
  errorHandler = std::move(handler);
}

kovoapi::Routes InboxApiController::Routes() const {
  // Each route holds a share of the controller, so it outlives its last route. This needs a
  // controller already owned by a shared_ptr; on any other, shared_from_this throws
  // std::bad_weak_ptr.
  auto self = shared_from_this();
  return {
      {"AddInboxItem", "POST", std::string(kInboxPath),
       [self](Request& r, ResponseWriter& w) { return self->AddInboxItem(r, w); }},
      {"DeleteInboxItem", "DELETE", std::string(kInboxPath) + "{item}",
       [self](Request& r, ResponseWriter& w) { return self->DeleteInboxItem(r, w); }},
      {"GetInboxItems", "GET", std::string(kInboxPath),
       [self](Request& r, ResponseWriter& w) { return self->GetInboxItems(r, w); }},
  };
}

boost::asio::awaitable<void> InboxApiController::AddInboxItem(Request& r, ResponseWriter& w) const {
  auto rec = ReadRecord<InboxItem>(r, w, errorHandler, AssertInboxItemRequired);
  if (!rec) co_return;
  // Kept in a local because it is read again after the answer is written: a note stored as 7 gets
  // the Location /api/v1/inbox/7.
  const ServiceResult result = co_await service->AddInboxItem(std::move(*rec));
  WriteServiceResult(w, r, errorHandler, result);
  // The note's own path names it, the path it is deleted by.
  if (!result.Err && result.Response.Stored)
    w.setHeader("Location", std::string(kInboxPath) + std::to_string(*result.Response.Stored));
}

boost::asio::awaitable<void> InboxApiController::DeleteInboxItem(Request& r,
                                                                 ResponseWriter& w) const {
  common::Result<std::int32_t> item = parseInt32Parameter(r.var("item"), true);
  if (!item) {
    // The servicer has not run yet, so there is no response to hand over with the error.
    errorHandler(w, r, ParsingError(item.error()), nullptr);
    co_return;
  }
  WriteServiceResult(w, r, errorHandler, co_await service->DeleteInboxItem(*item));
}

boost::asio::awaitable<void> InboxApiController::GetInboxItems(Request& r,
                                                               ResponseWriter& w) const {
  JsonListWriter list;
  // The sink refers to the local list, so the list may be moved out only after the await has
  // ended. If the servicer fails midway, WriteServiceResult answers the error and drops what was
  // listed.
  const RecordSink<InboxItem> each = [&list](const InboxItem& item) { list.Add(item); };
  const ServiceResult result = co_await service->GetInboxItems(each);
  WriteServiceResult(w, r, errorHandler, result, std::move(list));
}

std::shared_ptr<Router> NewInboxApiController(std::shared_ptr<InboxApiServicer> s,
                                              std::vector<InboxApiOption> opts) {
  auto controller = std::make_shared<InboxApiController>(std::move(s));
  for (const InboxApiOption& opt : opts) opt(*controller);
  return controller;
}

}  // namespace kovoapi
