#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <string_view>

namespace kovoapi {

struct ReadOptions {
  // Stored lists are read passing over keys that the record lacks.
  bool allowUnknownFields = false;
};

// Reads the first JSON value of text into value (a declared record, or a list
// of texts or records for the stored lists). Faults: "EOF" for no value,
// "unexpected EOF", a syntax message naming the character, "json: unknown field
// \"key\"", a type message naming the JSON kind, the field and the expected type.
template <class T>
common::Status ReadJson(std::string_view text, T& value, ReadOptions options = {});

}  // namespace kovoapi
