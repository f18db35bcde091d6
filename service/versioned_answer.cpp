/*
 * Turns the outcome of a store call into a service result whose response carries the record's
 * version as its entity tag.
 */
#include "service/versioned_answer.hpp"

#include "http/entity_tag.hpp"
#include "kovoapi/helpers.hpp"

#include <utility>

namespace service {

kovoapi::ServiceResult ReadAnswer(kovoapi::ImplResponse response, const std::string& version) {
  response.ETag = kovoapi::EntityTagOf(version);
  return kovoapi::ServiceResult{std::move(response), std::nullopt};
}

kovoapi::ServiceResult WriteAnswer(const common::Result<Written>& written) {
  // A failed store call gives no version, so this answer goes without a tag.
  if (!written) return kovoapi::ServiceResult{kovoapi::Response(500), written.error()};
  kovoapi::ImplResponse response = kovoapi::Response(written->made ? 200 : 412);
  response.ETag = kovoapi::EntityTagOf(written->version);
  if (written->made) return kovoapi::ServiceResult{std::move(response), std::nullopt};
  // Built before the return below moves the response away, as the text reads its ETag.
  common::Error failed(
      "precondition failed: the stored record is not the one If-Match names; "
      "its entity tag is now " +
      response.ETag);
  return kovoapi::ServiceResult{std::move(response), std::move(failed)};
}

}  // namespace service
