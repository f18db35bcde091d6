/*
 * Holds a day's journal as a plain record, with the table that ties its members to JSON keys for
 * reading and writing.
 */
#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The journal entry of one calendar date.
struct JournalEntry {
  std::string Date;
  std::optional<std::vector<std::string>> Thankful;
  std::optional<std::vector<std::string>> LookingForward;
  std::optional<std::vector<std::string>> BeenGreat;
  std::optional<std::vector<std::string>> DoBetter;
  std::string Journal;

  // An absent list and a present list of length 0 compare as different.
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Keys are written in this order. An empty list leaves no key, so it reads back into a fresh
// record as absent.
template <>
inline constexpr auto json_fields<JournalEntry> = std::tuple{
    JsonField{"date", &JournalEntry::Date, required},
    JsonField{"thankful", &JournalEntry::Thankful, omit_empty},
    JsonField{"looking_forward", &JournalEntry::LookingForward, omit_empty},
    JsonField{"been_great", &JournalEntry::BeenGreat, omit_empty},
    JsonField{"do_better", &JournalEntry::DoBetter, omit_empty},
    JsonField{"journal", &JournalEntry::Journal, omit_empty},
};

common::Status AssertJournalEntryRequired(const JournalEntry& obj);

}  // namespace kovoapi
