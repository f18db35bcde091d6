/*
 * Exposes the tracking categories and the tracked values of a date over HTTP, leaving all
 * decisions on the data to the servicer. A write passes through ReadRecord and the If-Match
 * precondition before the servicer sees it, while the reads go straight there. WriteServiceResult
 * then shapes each answer, using the error handler that the options may have replaced.
 */
#include "kovoapi/api_tracking.hpp"

#include "kovoapi/controller.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <string>
#include <utility>

namespace kovoapi {

TrackingApiController::TrackingApiController(std::shared_ptr<TrackingApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

void TrackingApiController::setErrorHandler(ErrorHandler handler) {
  errorHandler = std::move(handler);
}

kovoapi::Routes TrackingApiController::Routes() const {
  // The routes share ownership of the controller through this pointer, so the factory's shared_ptr
  // must exist before Routes is called.
  auto self = shared_from_this();
  // The POST path here ends without a slash, while those of the journal and the plans end with
  // one; clients depend on the exact form.
  return {
      {"GetTrackingCategories", "GET", "/api/v1/tracking/categories",
       [self](Request& r, ResponseWriter& w) { return self->GetTrackingCategories(r, w); }},
      {"GetTrackingEntryForDate", "GET", "/api/v1/tracking/entry/{date}",
       [self](Request& r, ResponseWriter& w) { return self->GetTrackingEntryForDate(r, w); }},
      {"WriteTrackingEntry", "POST", "/api/v1/tracking/entry",
       [self](Request& r, ResponseWriter& w) { return self->WriteTrackingEntry(r, w); }},
  };
}

boost::asio::awaitable<void> TrackingApiController::GetTrackingCategories(Request& r,
                                                                          ResponseWriter& w) const {
  // No input is taken from the request, but r is still needed: its method and If-None-Match header
  // decide whether a 304 is enough.
  WriteServiceResult(w, r, errorHandler, co_await service->GetTrackingCategories());
}

boost::asio::awaitable<void> TrackingApiController::GetTrackingEntryForDate(
    Request& r, ResponseWriter& w) const {
  WriteServiceResult(w, r, errorHandler,
                     co_await service->GetTrackingEntryForDate(std::string(r.var("date"))));
}

boost::asio::awaitable<void> TrackingApiController::WriteTrackingEntry(Request& r,
                                                                       ResponseWriter& w) const {
  auto rec = ReadRecord<TrackingEntry>(r, w, errorHandler, AssertTrackingEntryRequired);
  // An empty result means the body gave no usable record, so the handler stops before anything is
  // written.
  if (!rec) co_return;
  auto condition = PreconditionOf(r.header("If-Match"));
  WriteServiceResult(w, r, errorHandler,
                     co_await service->WriteTrackingEntry(std::move(*rec), std::move(condition)));
}

std::shared_ptr<Router> NewTrackingApiController(std::shared_ptr<TrackingApiServicer> s,
                                                 std::vector<TrackingApiOption> opts) {
  auto controller = std::make_shared<TrackingApiController>(std::move(s));
  for (const TrackingApiOption& opt : opts) opt(*controller);
  return controller;
}

}  // namespace kovoapi
