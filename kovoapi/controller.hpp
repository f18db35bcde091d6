#pragma once

#include "common/error.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"
#include "kovoapi/http.hpp"
#include "kovoapi/json_reader.hpp"

#include <optional>
#include <utility>

namespace kovoapi {

// The steps every controller handler shares.

// Answers a servicer's outcome: the error handler with the response record when
// it failed, otherwise the response's body with its code.
void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result);

// Reads the body into an empty Record (unknown keys refused) and runs its
// required-field check. On a fault it answers through the error handler
// (400 or 422) and gives none.
template <class Record>
std::optional<Record> ReadRecord(const Request& r, ResponseWriter& w,
                                 const ErrorHandler& errorHandler,
                                 common::Status (*assertRequired)(const Record&)) {
  Record record{};
  if (common::Status read = ReadJson(r.body, record); !read) {
    errorHandler(w, r, ParsingError(read.error()), nullptr);
    return std::nullopt;
  }
  if (common::Status check = assertRequired(record); !check) {
    errorHandler(w, r, check.error(), nullptr);
    return std::nullopt;
  }
  return record;
}

}  // namespace kovoapi
