/*
 * Checks how a record's version becomes an entity tag and how an If-Match value becomes a
 * precondition on the stored version. The empty version stands for no record throughout, and the
 * tag "none" stands for it on the wire.
 */
#include "http/entity_tag.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kovoapi {
namespace {

using Kind = common::Precondition::Kind;

TEST(EntityTag, IsTheQuotedVersionAndItsOwnForNoRecord) {
  EXPECT_EQ(EntityTagOf("0a1f"), "\"0a1f\"");
  EXPECT_EQ(EntityTagOf(""), "\"none\"");
}

// Every If-Match value comes to one of: no condition, a stored record, or a version, where a
// value that names no version the store can have must never hold.
TEST(EntityTag, IfMatchRequiresWhatItNames) {
  // A lone quote is the version given to a value that can match nothing. It must not be empty,
  // because the empty version holds when there is no record.
  struct Case {
    const char* name;
    const char* ifMatch;  // null: no header
    Kind kind;
    const char* version;
  };
  const Case cases[] = {
      {"no header", nullptr, Kind::kNone, ""},
      {"any", "*", Kind::kStored, ""},
      {"any among blanks", " * ", Kind::kStored, ""},
      {"a tag", "\"0a1f\"", Kind::kVersion, "0a1f"},
      {"a tag among blanks", "  \"0a1f\"\t", Kind::kVersion, "0a1f"},
      {"the tag of no record", "\"none\"", Kind::kVersion, ""},
      {"a weak tag", "W/\"0a1f\"", Kind::kVersion, "\""},
      {"a list", "\"0a1f\", \"0b\"", Kind::kVersion, "\""},
      {"without quotes", "0a1f", Kind::kVersion, "\""},
      {"empty quotes", "\"\"", Kind::kVersion, "\""},
      {"one quote", "\"", Kind::kVersion, "\""},
      {"a quoted star", "\"*\"", Kind::kVersion, "\""},
      {"upper-case digits", "\"0A1F\"", Kind::kVersion, "\""},
      {"empty", "", Kind::kVersion, "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing header is passed as null and sets no condition, while an empty one is a value that
    // never holds; the two must stay apart.
    const std::string header = c.ifMatch ? c.ifMatch : "";
    const common::Precondition got = PreconditionOf(c.ifMatch ? &header : nullptr);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.version, c.version);
  }
}

// The two versions tried are "" for no record and "0a" for a stored one. So kStored refuses only
// the first, and kVersion with an empty version accepts only the first.
TEST(EntityTag, APreconditionHoldsOverTheVersionsItAllows) {
  const common::Precondition none{};
  const common::Precondition stored{Kind::kStored, ""};
  const common::Precondition absent{Kind::kVersion, ""};
  const common::Precondition tagged{Kind::kVersion, "0a"};
  const common::Precondition never{Kind::kVersion, "\""};
  EXPECT_TRUE(none.HoldsOver("") && none.HoldsOver("0a"));
  EXPECT_TRUE(!stored.HoldsOver("") && stored.HoldsOver("0a"));
  EXPECT_TRUE(absent.HoldsOver("") && !absent.HoldsOver("0a"));
  EXPECT_TRUE(!tagged.HoldsOver("") && tagged.HoldsOver("0a") && !tagged.HoldsOver("0b"));
  EXPECT_TRUE(!never.HoldsOver("") && !never.HoldsOver("0a"));
}

}  // namespace
}  // namespace kovoapi
