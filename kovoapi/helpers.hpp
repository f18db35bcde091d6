#pragma once

#include "common/error.hpp"
#include "kovoapi/error.hpp"
#include "kovoapi/impl.hpp"
#include "kovoapi/json_fields.hpp"
#include "kovoapi/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// A response without a body (written as null).
inline ImplResponse Response(int code) {
  return ImplResponse{code, std::nullopt, {}, std::nullopt};
}

// A response whose body is the value, written as JSON now.
template <class T>
ImplResponse Response(int code, const T& body) {
  return ImplResponse{code, ToJson(body), {}, std::nullopt};
}

// The zero values that a required field may not hold: empty text, the number 0
// and an absent list. An empty list is present, so it is not zero.
inline bool IsZeroValue(const std::string& value) {
  return value.empty();
}
inline bool IsZeroValue(std::int32_t value) {
  return value == 0;
}
template <class E>
bool IsZeroValue(const std::optional<std::vector<E>>& value) {
  return !value.has_value();
}

// RequiredError for the first required field of the record that is zero, in
// field order; then each element of the record's lists of records, in list order.
template <class Record>
common::Status CheckRequired(const Record& record) {
  common::Status status;
  ForEachField<Record>([&](const auto& field) {
    if (status && (field.flags & required) && IsZeroValue(record.*field.member)) {
      status = RequiredError(std::string(field.key));
    }
  });
  ForEachField<Record>([&](const auto& field) {
    using Member = std::remove_cvref_t<decltype(record.*field.member)>;
    if constexpr (is_optional_vector<Member>::value) {
      if constexpr (is_json_record<typename is_optional_vector<Member>::element>) {
        if (!status || !(record.*field.member)) return;
        for (const auto& element : *(record.*field.member)) {
          status = CheckRequired(element);
          if (!status) return;
        }
      }
    }
  });
  return status;
}

}  // namespace kovoapi
