#pragma once

#include "kovoapi/json_fields.hpp"

#include <type_traits>

namespace fuzz {

// What the writer's omissions turn a record into once it is read back: a list
// that is present but empty under omit_empty is left out, so it comes back absent.
template <class T>
void Normalize(T& value) {
  using namespace kovoapi;
  if constexpr (is_optional_vector<T>::value) {
    if (value)
      for (auto& element : *value) Normalize(element);
  } else if constexpr (is_json_record<T>) {
    ForEachField<T>([&](const auto& field) {
      auto& member = value.*field.member;
      Normalize(member);
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (is_optional_vector<M>::value) {
        if ((field.flags & omit_empty) && member && member->empty()) member.reset();
      }
    });
  }
}

}  // namespace fuzz
