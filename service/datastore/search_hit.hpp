#pragma once

#include "common/time.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace service {

// Where a hit stands in the order of a search (dated records newest first, then the notes
// from the highest number down; the hits of one date by kind and field, then by the rest of
// their record's key, so that no two hits share a place); a page goes on after the place of
// the last hit of the one before.
struct SearchPlace {
  std::int32_t Group = -1;  // 0 dated records, 1 notes; -1 before every hit
  std::int32_t Order = 0;   // within the group, rising as the date or number falls
  std::int32_t Field = 0;   // the kind and field, in a fixed order
  std::string Key;          // the rest of the record's key (a tracked value's category), bytewise

  friend bool operator==(const SearchPlace&, const SearchPlace&) = default;
};

// What a search asks for: the text, and dates before or after which hits must lie.
struct SearchQuery {
  std::string Text;
  std::optional<common::TimePoint> Before;
  std::optional<common::TimePoint> After;
  SearchPlace From;  // hits after this place only
  std::int32_t Limit = 20;
};

// One field of one record that holds every word of a search.
struct SearchHit {
  std::string Kind;  // journal, day_plan, week_plan, tracking or inbox
  std::optional<common::TimePoint> Date;
  std::int32_t Number = 0;  // the note's number, for the inbox
  std::string Field;
  // The text around the match, each matching word between the bytes 0x02 and 0x03.
  std::string Snippet;
  SearchPlace Place;
};

}  // namespace service
