/*
 * Refuses an archive whose version is 0, the value it starts with.
 */
#include "kovoapi/model_archive.hpp"

#include "kovoapi/error.hpp"

namespace kovoapi {

common::Status AssertArchiveRequired(const Archive& obj) {
  if (obj.Version == 0) return RequiredError("version");
  return {};
}

}  // namespace kovoapi
