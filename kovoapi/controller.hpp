#pragma once

#include "common/error.hpp"
#include "http/entity_tag.hpp"
#include "http/http.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"
#include "kovoapi/json_list_writer.hpp"
#include "kovoapi/json_reader.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kovoapi {

// The steps every controller handler shares.

// Answers a servicer's outcome: the error handler with the response record when
// it failed, otherwise the response's body with its code. The response's entity tag goes
// out as ETag either way; a GET or HEAD whose If-None-Match names it is answered 304
// without a body.
void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result);
// The same for an outcome whose body is the list written into listed as it was read.
void WriteServiceResult(ResponseWriter& w, const Request& r, const ErrorHandler& errorHandler,
                        const ServiceResult& result, JsonListWriter listed);

// Reads the body into an empty Record (unknown keys refused) and runs its
// required-field check. On a fault it answers through the error handler
// (400 or 422) and gives none. The body is freed once read: a large one would
// otherwise be held twice while the record is stored.
template <class Record>
std::optional<Record> ReadRecord(Request& r, ResponseWriter& w, const ErrorHandler& errorHandler,
                                 common::Status (*assertRequired)(const Record&)) {
  Record record{};
  common::Status read = ReadJson(r.body, record);
  std::string().swap(r.body);
  if (!read) {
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
