#pragma once

#include "common/precondition.hpp"

#include <string>
#include <string_view>

namespace kovoapi {

// Entity tags name one representation of what a route answers, so that a client can ask
// for it only when it changed (If-None-Match) or write only over what it read (If-Match).

// True when an If-None-Match value names the entity tag (weak comparison, "*" names any).
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag);

// The strong entity tag of a stored record's version (see common::Precondition): the version
// in quotes, and "none" in quotes for the record not stored. Clients take it as opaque.
std::string EntityTagOf(const std::string& version);

// What an If-Match value (none: no header) requires of the stored record. "*" requires one
// to be stored; one strong entity tag requires that version. A weak tag, a list of tags or a
// value that is no entity tag requires a version that no record has, and so never holds.
common::Precondition PreconditionOf(const std::string* ifMatch);

}  // namespace kovoapi
