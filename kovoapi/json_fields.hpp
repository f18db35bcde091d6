#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kovoapi {

// How a field behaves in the JSON reader, the JSON writer and the required-field check.
enum FieldFlags : unsigned {
  plain = 0,
  omit_empty = 1u << 0,  // left out of written JSON when empty text, 0 or a list of length 0
  required = 1u << 1,    // the required-field check names it when it is zero
};

// One field of an API record: its JSON key, the member it binds and its flags.
// Field types are std::string, std::int32_t and std::optional<std::vector<E>>
// (absent list = nullopt) where E is std::string or another declared record.
template <class Record, class Member>
struct JsonField {
  std::string_view key;
  Member Record::*member;
  unsigned flags = plain;
};
template <class Record, class Member>
JsonField(std::string_view, Member Record::*, unsigned) -> JsonField<Record, Member>;
template <class Record, class Member>
JsonField(std::string_view, Member Record::*) -> JsonField<Record, Member>;

// Each record specialises this with a std::tuple of its JsonFields, in field order.
template <class Record>
inline constexpr auto json_fields = std::tuple<>{};

template <class T>
inline constexpr bool is_json_record =
    std::tuple_size_v<std::decay_t<decltype(json_fields<T>)>> > 0;

template <class T>
struct is_optional_vector : std::false_type {};
template <class E>
struct is_optional_vector<std::optional<std::vector<E>>> : std::true_type {
  using element = E;
};

// Calls f(field) for each declared field of Record, in order.
template <class Record, class F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, json_fields<Record>);
}

}  // namespace kovoapi
