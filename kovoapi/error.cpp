#include "kovoapi/error.hpp"

#include "kovoapi/routers.hpp"

#include <string>
#include <utility>

namespace kovoapi {

common::Error ParsingError(const common::Error& err) {
  return common::Error(err.text(), common::ErrorKind::Parsing);
}

common::Error RequiredError(std::string field) {
  std::string text = "required field '" + field + "' is zero value.";
  return common::Error(std::move(text), common::ErrorKind::Required, std::move(field));
}

void DefaultErrorHandler(ResponseWriter& w, const Request&, const common::Error& err,
                         const ImplResponse* result) {
  int status = 500;
  switch (err.kind()) {
    case common::ErrorKind::Parsing:
      status = 400;
      break;
    case common::ErrorKind::Required:
      status = 422;
      break;
    case common::ErrorKind::Other:
    case common::ErrorKind::NotFound:
    case common::ErrorKind::UnreadableDate:
      // Servicer errors always come with their response; without one the
      // handler is at fault, and 500 is the honest answer.
      if (result != nullptr) status = result->Code;
      break;
  }
  EncodeJSONText(err.text(), status, w);
}

}  // namespace kovoapi
