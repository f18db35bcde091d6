#pragma once

#include "database/models/table.hpp"

#include <cstdint>
#include <string>

namespace models {

// A note of the inbox, one row of inboxes.
struct Inbox {
  std::int32_t Id = 0;
  std::string Item;

  friend bool operator==(const Inbox&, const Inbox&) = default;
};

template <>
inline constexpr auto table<Inbox> =
    Table{"Inbox", std::tuple{
                       Column{"Id", &Inbox::Id, ColumnType::Serial, true},
                       Column{"Item", &Inbox::Item, ColumnType::Text},
                   }};

}  // namespace models
