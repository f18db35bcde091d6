#pragma once

#include "kovoapi/json_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// One field of one record that holds the words searched for. A note has its number and no
// date, every other record its date. The snippet is the text around the match in pieces,
// the matching words at odd places: ["the ", "landlord", " came"].
struct SearchHit {
  std::string Kind;
  std::string Date;
  std::int32_t Id = 0;
  std::string Field;
  std::optional<std::vector<std::string>> Snippet;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

template <>
inline constexpr auto json_fields<SearchHit> = std::tuple{
    JsonField{"kind", &SearchHit::Kind},         JsonField{"date", &SearchHit::Date, omit_empty},
    JsonField{"id", &SearchHit::Id, omit_empty}, JsonField{"field", &SearchHit::Field},
    JsonField{"snippet", &SearchHit::Snippet},
};

// A page of hits and, when more follow, the cursor that asks for the next page.
struct SearchResults {
  std::optional<std::vector<SearchHit>> Hits;
  std::string Next;

  friend bool operator==(const SearchResults&, const SearchResults&) = default;
};

template <>
inline constexpr auto json_fields<SearchResults> = std::tuple{
    JsonField{"hits", &SearchResults::Hits},
    JsonField{"next", &SearchResults::Next, omit_empty},
};

}  // namespace kovoapi
