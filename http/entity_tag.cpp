/*
 * Turns stored versions into quoted entity tags and judges If-None-Match and If-Match values
 * against them. EntityTagOf and PreconditionOf mirror each other: a tag made from a lower-case
 * hexadecimal version is read back as that version, and "none" is read back as the empty one.
 */
#include "http/entity_tag.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace kovoapi {
namespace {

// Has letters that IsVersion rejects, so it cannot be mistaken for a version.
constexpr std::string_view kNotStored = "none";

std::string_view WithoutWeakPrefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

bool IsVersion(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  if (common::TrimSpace(ifNoneMatch) == "*") return true;
  while (true) {
    std::size_t comma = ifNoneMatch.find(',');
    // With W/"a1", "b2" against "b2", the first piece fails and the second matches.
    if (WithoutWeakPrefix(common::TrimSpace(ifNoneMatch.substr(0, comma))) ==
        WithoutWeakPrefix(etag))
      return true;
    if (comma == std::string_view::npos) return false;
    ifNoneMatch.remove_prefix(comma + 1);
  }
}

std::string EntityTagOf(const std::string& version) {
  const std::string_view opaque = version.empty() ? kNotStored : std::string_view(version);
  // Made once at its size: joined with + it would be copied twice and grow once.
  std::string tag;
  tag.reserve(opaque.size() + 2);
  tag.append(1, '"').append(opaque).push_back('"');
  return tag;
}

common::Precondition PreconditionOf(const std::string* ifMatch) {
  using Kind = common::Precondition::Kind;
  if (ifMatch == nullptr) return {};
  std::string_view value = common::TrimSpace(*ifMatch);
  if (value == "*") return {Kind::kStored, ""};
  // A quote is in no version: what it names is never stored.
  common::Precondition never{Kind::kVersion, "\""};
  // The length is checked first: a lone quote is both front and back, and size minus 2 would wrap
  // around.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return never;
  std::string_view opaque = value.substr(1, value.size() - 2);
  if (opaque == kNotStored) return {Kind::kVersion, ""};
  if (!IsVersion(opaque)) return never;
  return {Kind::kVersion, std::string(opaque)};
}

}  // namespace kovoapi
