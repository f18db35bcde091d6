/*
 * Pins down the exact JSON text that ToJson returns for strings, 32-bit integers, records and
 * lists, and checks that AppendJson extends a string that already has content. The two tables of
 * cases work differently: string cases hold raw input that the loop converts, while record cases
 * hold output converted when the table is built. Comparisons are for whole strings, so a change in
 * key order, spacing or escape spelling fails a case.
 */
#include "kovoapi/json_writer.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovoapi {
namespace {

struct StringCase {
  std::string name;
  std::string text;
  // The whole expected output, with the surrounding quotes that ToJson adds.
  std::string json;
};

TEST(JsonWriter, EscapesStrings) {
  const std::vector<StringCase> cases = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"html", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"other control characters", std::string("\x01\x1f\b\f", 4) + std::string(1, '\0'),
       R"("\u0001\u001f\u0008\u000c\u0000")"},
      {"delete is kept", "\x7f", "\"\x7f\""},
      {"valid multibyte kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"a lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"each byte of a cut sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past the last code point", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead byte", "\xff", R"("\ufffd")"},
      {"replacement character itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToJson(c.text), c.json) << c.name;
  }
}

TEST(JsonWriter, WritesNumbers) {
  EXPECT_EQ(ToJson(std::int32_t{0}), "0");
  EXPECT_EQ(ToJson(std::int32_t{-3}), "-3");
  EXPECT_EQ(ToJson(std::int32_t{2147483647}), "2147483647");
  // 2147483648 does not fit in a 32-bit int, so the minimum is reached by a subtraction that stays
  // in range.
  EXPECT_EQ(ToJson(std::int32_t{-2147483647 - 1}), "-2147483648");
}

struct RecordCase {
  std::string name;
  // Already converted, which lets records of different types share one table.
  std::string json;
  std::string expected;
};

TEST(JsonWriter, WritesRecordsInFieldOrderWithOmission) {
  // The fourth member is a present but empty list and the fifth is absent; both lose their key.
  // The list holding one empty string is not empty, so it is written as [""].
  JournalEntry full{"2024-02-05", {{"a", "b"}}, {{""}}, {{}}, std::nullopt, "text"};
  // Only a zero count is dropped: the first item loses numDone, the second loses numTodo but keeps
  // numDone as -2.
  PlanWeek week{"2024-02-05", {{{"x", 1, 0}, {"", 0, -2}}}};
  const std::vector<RecordCase> cases = {
      {"inbox with id", ToJson(InboxItem{7, "x"}), R"({"id":7,"item":"x"})"},
      {"inbox id 0 written, empty required text kept", ToJson(InboxItem{}),
       R"({"id":0,"item":""})"},
      {"journal: empty and absent lists and empty text omitted", ToJson(JournalEntry{}),
       R"({"date":""})"},
      {"journal in field order", ToJson(full),
       R"({"date":"2024-02-05","thankful":["a","b"],"looking_forward":[""],"journal":"text"})"},
      {"week items as objects with their own omission", ToJson(week),
       R"({"date":"2024-02-05","items":[{"item":"x","numTodo":1},{"item":"","numDone":-2}]})"},
      {"tracking entry: absent list not omitted is null", ToJson(TrackingEntry{"d", std::nullopt}),
       R"({"date":"d","items":null})"},
      {"tracking entry: empty list not omitted is []", ToJson(TrackingEntry{"d", {{}}}),
       R"({"date":"d","items":[]})"},
      {"tracking entry with items", ToJson(TrackingEntry{"d", {{{"d", "mood", "<3"}}}}),
       R"({"date":"d","items":[{"date":"d","type":"mood","value":"\u003c3"}]})"},
      {"categories: none is the empty object", ToJson(TrackingCategories{}), "{}"},
      {"categories nested", ToJson(TrackingCategories{{{{"t", "n", std::nullopt}}}}),
       R"({"categories":[{"type":"t","name":"n"}]})"},
      {"list of records", ToJson(std::vector<InboxItem>{{1, "a"}, {0, "b"}}),
       R"([{"id":1,"item":"a"},{"id":0,"item":"b"}])"},
      {"empty list of records", ToJson(std::vector<InboxItem>{}), "[]"},
      {"absent list", ToJson(std::optional<std::vector<std::string>>{}), "null"},
      {"list of strings", ToJson(std::vector<std::string>{"a", "&"}), R"(["a","\u0026"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.json, c.expected) << c.name;
  }
}

TEST(JsonWriter, AppendsWithoutLineFeed) {
  // Starting with content shows that the call appends instead of overwriting.
  std::string out = "x";
  AppendJson(out, std::string("y"));
  EXPECT_EQ(out, "x\"y\"");
}

}  // namespace
}  // namespace kovoapi
