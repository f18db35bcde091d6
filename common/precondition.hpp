#pragma once

#include <string>

namespace common {

// What a write requires of the record it replaces, named by the record's version: a text
// of hex digits that the store derives from the stored content, so that the same content
// always has the same version. The empty version names a record not stored.
struct Precondition {
  enum class Kind {
    kNone,     // the write is made whatever is stored
    kStored,   // only over a stored record
    kVersion,  // only over the record of this version (empty: only where none is stored)
  };
  Kind kind = Kind::kNone;
  // With kVersion. A text that is no version (one with a quote) never holds.
  std::string version;

  // Whether the precondition holds over the record of this version.
  bool HoldsOver(const std::string& current) const {
    switch (kind) {
      case Kind::kNone:
        return true;
      case Kind::kStored:
        return !current.empty();
      case Kind::kVersion:
        return version == current;
    }
    return false;
  }
};

}  // namespace common
