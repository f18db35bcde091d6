#include "kovoapi/controller.hpp"

#include "common/log_text.hpp"
#include "common/process_log.hpp"
#include "kovoapi/routers.hpp"

#include <utility>

namespace kovoapi {
namespace {

// Answers a failed outcome through the error handler; false when it succeeded. A date that
// names no day gets a line in the process log, written with the request's own.
bool AnsweredFailure(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                     const ServiceResult& result) {
  if (!result.Err) return false;
  if (result.Err->kind() == common::ErrorKind::UnreadableDate) {
    std::string message = "[ERROR] Could not parse date string ";
    common::AppendLogText(message, result.Err->field());
    w.log += common::FormatLogLine(message);
  }
  errorHandler(w, r, *result.Err, &result.Response);
  return true;
}

// Whether a successful read is answered 304: its client holds what it would answer.
bool NotModified(const Request& r, const ImplResponse& response) {
  if (response.ETag.empty() || response.Code != 200 || (r.method != "GET" && r.method != "HEAD"))
    return false;
  const std::string* ifNoneMatch = r.header("If-None-Match");
  return ifNoneMatch != nullptr && EtagMatches(*ifNoneMatch, response.ETag);
}

}  // namespace

void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result) {
  if (!AnsweredFailure(w, r, errorHandler, result)) {
    if (NotModified(r, result.Response))
      w.status = 304;
    else
      EncodeJSONResponse(result.Response.Body, result.Response.Code, w);
  }
  if (!result.Response.ETag.empty()) w.setHeader("ETag", result.Response.ETag);
}

void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result, JsonListWriter listed) {
  // After a failure the records already listed are dropped with listed, so no partial list is
  // sent.
  if (AnsweredFailure(w, r, errorHandler, result)) return;
  EncodeJSONResponse(std::move(listed).Finish(), result.Response.Code, w);
}

}  // namespace kovoapi
