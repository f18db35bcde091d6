#include "kovoapi/controller.hpp"

#include "kovoapi/routers.hpp"

namespace kovoapi {

void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result) {
  if (result.Err) {
    errorHandler(w, r, *result.Err, &result.Response);
    return;
  }
  EncodeJSONResponse(result.Response.Body, result.Response.Code, w);
}

}  // namespace kovoapi
