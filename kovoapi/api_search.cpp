/*
 * Answers the search route by parsing the query string into named values and handing them to the
 * servicer, whose result goes out through WriteServiceResult.
 */
#include "kovoapi/api_search.hpp"

#include "kovoapi/controller.hpp"

#include <utility>

namespace kovoapi {

SearchApiController::SearchApiController(std::shared_ptr<SearchApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

kovoapi::Routes SearchApiController::Routes() const {
  auto self = shared_from_this();
  return {
      {"SearchRecords", "GET", "/api/v1/search",
       [self](Request& r, ResponseWriter& w) { return self->SearchRecords(r, w); }},
  };
}

boost::asio::awaitable<void> SearchApiController::SearchRecords(Request& r,
                                                                ResponseWriter& w) const {
  // These names are the parameters the route knows; a new one must be added here before the
  // servicer can receive it.
  common::Result<QueryValues> query =
      ParseQuery(r.query, {"q", "limit", "before", "after", "cursor"});
  if (!query) {
    // A query that fails to parse is answered here with no response object, and no search runs.
    errorHandler(w, r, query.error(), nullptr);
    co_return;
  }
  WriteServiceResult(w, r, errorHandler, co_await service->SearchRecords(std::move(*query)));
}

std::shared_ptr<Router> NewSearchApiController(std::shared_ptr<SearchApiServicer> s) {
  return std::make_shared<SearchApiController>(std::move(s));
}

}  // namespace kovoapi
