/*
 * Ends a controller's handler by writing its one answer: a failed outcome goes to the error
 * handler, a successful one is encoded as JSON with the servicer's code.
 */
#include "kovoapi/controller.hpp"

#include "kovoapi/routers.hpp"

#include <utility>

namespace kovoapi {
namespace {

// Answers a failed outcome through the error handler; false when it succeeded.
bool AnsweredFailure(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                     const ServiceResult& result) {
  // The handler gets a pointer into result, good only during this call.
  if (result.Err) errorHandler(w, r, *result.Err, &result.Response);
  return result.Err.has_value();
}

}  // namespace

void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result) {
  if (AnsweredFailure(w, r, errorHandler, result)) return;
  EncodeJSONResponse(result.Response.Body, result.Response.Code, w);
}

void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result, JsonListWriter listed) {
  // After a failure the records already listed are dropped with listed, so no partial list is
  // sent.
  if (AnsweredFailure(w, r, errorHandler, result)) return;
  EncodeJSONResponse(std::move(listed).Finish(), result.Response.Code, w);
}

}  // namespace kovoapi
