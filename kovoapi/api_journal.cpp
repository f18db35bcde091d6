/*
 * Translates HTTP requests for journal entries into servicer calls, with the date from the path or
 * the record from the body as argument. Every outcome goes through WriteServiceResult, which picks
 * between the error handler, a 304 and the JSON body. The error handler is the one piece of state
 * that can change after construction, and all handlers share it.
 */
#include "kovoapi/api_journal.hpp"

#include "kovoapi/controller.hpp"

#include <string>
#include <utility>

namespace kovoapi {

JournalApiController::JournalApiController(std::shared_ptr<JournalApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

void JournalApiController::setErrorHandler(ErrorHandler handler) {
  // The handlers read this field when they run, so a new handler also takes effect for routes
  // already handed out. Nothing locks it, so set it before requests are served.
  errorHandler = std::move(handler);
}

kovoapi::Routes JournalApiController::Routes() const {
  auto self = shared_from_this();
  return {
      {"DeleteJournalEntryForDate", "DELETE", "/api/v1/journal/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->DeleteJournalEntryForDate(r, w); }},
      {"GetJournalEntryForDate", "GET", "/api/v1/journal/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->GetJournalEntryForDate(r, w); }},
      {"WriteJournalEntry", "POST", "/api/v1/journal/entry/",
       [self](Request& r, ResponseWriter& w) { return self->WriteJournalEntry(r, w); }},
  };
}

boost::asio::awaitable<void> JournalApiController::DeleteJournalEntryForDate(
    Request& r, ResponseWriter& w) const {
  WriteServiceResult(w, r, errorHandler,
                     co_await service->DeleteJournalEntryForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> JournalApiController::GetJournalEntryForDate(Request& r,
                                                                          ResponseWriter& w) const {
  // The date goes on as the path's text, unchecked here. If the servicer fails it as
  // UnreadableDate, WriteServiceResult also logs it; if the result's ETag matches If-None-Match,
  // the answer is a 304 without a body.
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetJournalEntryForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> JournalApiController::WriteJournalEntry(Request& r,
                                                                     ResponseWriter& w) const {
  auto rec = ReadRecord<JournalEntry>(r, w, errorHandler, AssertJournalEntryRequired);
  if (!rec) co_return;
  // The handler compares nothing itself: what If-Match asks for travels with the record, and the
  // servicer decides on it.
  auto condition = PreconditionOf(r.header("If-Match"));
  WriteServiceResult(w, r, errorHandler,
                     co_await service->WriteJournalEntry(std::move(*rec), std::move(condition)));
}

std::shared_ptr<Router> NewJournalApiController(std::shared_ptr<JournalApiServicer> s,
                                                std::vector<JournalApiOption> opts) {
  auto controller = std::make_shared<JournalApiController>(std::move(s));
  for (const JournalApiOption& opt : opts) opt(*controller);
  return controller;
}

}  // namespace kovoapi
