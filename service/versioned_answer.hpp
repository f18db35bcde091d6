#pragma once

#include "kovoapi/api.hpp"
#include "service/datastore/dataStore.hpp"

#include <string>

namespace service {

// The answers about a record and its version that the services of every versioned record
// share.

// The answer to a read: the response, with the version's entity tag.
kovoapi::ServiceResult ReadAnswer(kovoapi::ImplResponse response, const std::string& version);

// The answer to a write with a precondition: 200 and the entity tag of what was stored; 412
// and the current entity tag when the precondition failed, with the error saying so; 500
// when the store failed.
kovoapi::ServiceResult WriteAnswer(const common::Result<Written>& written);

}  // namespace service
