#pragma once

#include "common/error.hpp"
#include "http/http.hpp"
#include "kovoapi/impl.hpp"

#include <functional>
#include <string>

namespace kovoapi {

// Turns an error into an answer. The response record is given exactly when the
// error came from a servicer; request-reading faults come without one.
using ErrorHandler = std::function<void(ResponseWriter& w, const Request& r,
                                        const common::Error& err, const ImplResponse* result)>;

// An unreadable body or path variable (400); its text is that of the wrapped error.
common::Error ParsingError(const common::Error& err);

// An empty required field (422): "required field '<field>' is zero value.".
common::Error RequiredError(std::string field);

// 400 for a ParsingError, 422 for a RequiredError, otherwise the result's Code;
// the error's text as a JSON string in every case.
void DefaultErrorHandler(ResponseWriter& w, const Request& r, const common::Error& err,
                         const ImplResponse* result);

}  // namespace kovoapi
