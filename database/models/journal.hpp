#pragma once

#include "common/time.hpp"
#include "database/models/table.hpp"

#include <string>

namespace models {

// The journal entry of one date, one row of journals.
struct Journal {
  common::TimePoint Date{};
  JsonDocument Thankful;
  JsonDocument LookingForward;
  JsonDocument BeenGreat;
  JsonDocument DoBetter;
  std::string Text;  // the field Journal; a member cannot carry its record's name

  friend bool operator==(const Journal&, const Journal&) = default;
};

template <>
inline constexpr auto table<Journal> =
    Table{"Journal", std::tuple{
                         Column{"Date", &Journal::Date, ColumnType::Date, true},
                         Column{"Thankful", &Journal::Thankful, ColumnType::Jsonb},
                         Column{"LookingForward", &Journal::LookingForward, ColumnType::Jsonb},
                         Column{"BeenGreat", &Journal::BeenGreat, ColumnType::Jsonb},
                         Column{"DoBetter", &Journal::DoBetter, ColumnType::Jsonb},
                         Column{"Journal", &Journal::Text, ColumnType::Text},
                     }};

}  // namespace models
