#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <cstdint>
#include <string>

namespace kovoapi {

// A note of the inbox: its number (0 when none is given) and its text. A listed note always
// carries its number, 0 included, so that a client can name it.
struct InboxItem {
  std::int32_t Id = 0;
  std::string Item;

  friend bool operator==(const InboxItem&, const InboxItem&) = default;
};

template <>
inline constexpr auto json_fields<InboxItem> = std::tuple{
    JsonField{"id", &InboxItem::Id},
    JsonField{"item", &InboxItem::Item, required},
};

common::Status AssertInboxItemRequired(const InboxItem& obj);

}  // namespace kovoapi
