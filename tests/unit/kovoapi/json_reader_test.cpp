/*
 * Checks how JSON bodies are read into records, and the exact message of each failure. ReadMessage
 * turns both outcomes of ReadJson into one text, empty for success, so most tests are tables of a
 * body and its message. Faults of fields are noted while reading goes on, and a syntax fault later
 * in the value takes precedence over them. Other tests cover lists and nested records, depth,
 * unknown keys that are allowed, the way back from ToJson, and the matching of keys.
 */
#include "kovoapi/json_reader.hpp"
#include "kovoapi/json_writer.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovoapi {
namespace {

// The message of a failed read, or "" for success.
template <class T>
std::string ReadMessage(std::string_view body, T& value, ReadOptions options = {}) {
  // With the default options an unknown key is an error; allowUnknownFields has it passed over.
  auto status = ReadJson(body, value, options);
  return status ? std::string() : status.error().text();
}

// One body read into a fresh InboxItem. The expected record of a row with a message is not looked
// at, so such rows leave it empty.
struct InboxCase {
  std::string name;
  std::string body;
  std::string message;  // "" when the read succeeds
  InboxItem expected;   // compared on success
};

// Order decides between field faults, so {"id":"5","color":1,"item":2} reports id. Syntax outranks
// them: {"id":"5",} reports the brace, and a body cut off after the fault reports unexpected EOF.
// Reading ends with the first value, so neither garbage nor a lone surrogate behind it counts. A
// body with no value at all gives EOF, one that breaks off inside a value gives unexpected EOF.
TEST(JsonReader, ReadsInboxBodies) {
  const std::vector<InboxCase> cases = {
      {"plain", R"({"id":7,"item":"x"})", "", {7, "x"}},
      {"negative and -0", R"({"id":-3,"item":"x"})", "", {-3, "x"}},
      {"minus zero", R"({"id":-0})", "", {0, ""}},
      {"int32 bounds", R"({"id":-2147483648})", "", {-2147483647 - 1, ""}},
      {"upper case key", R"({"ITEM":"x"})", "", {0, "x"}},
      {"mixed case key", R"({"iTeM":"x","Id":2})", "", {2, "x"}},
      {"repeated key, last wins", R"({"item":"a","item":"b"})", "", {0, "b"}},
      {"exact and folded key, last wins", R"({"item":"a","ITEM":"b"})", "", {0, "b"}},
      {"null leaves fields as they were", R"({"id":null,"item":null})", "", {}},
      {"top-level null", "null", "", {}},
      {"text after the value is not read", R"({"item":"x"} garbage {)", "", {0, "x"}},
      {"blanks around", " \t\r\n{ \"item\" : \"x\" }\n", "", {0, "x"}},
      {"escapes", R"({"item":"a\n\u00e9\ud83d\ude00\/"})", "", {0, "a\n\xc3\xa9\xf0\x9f\x98\x80/"}},
      {"invalid UTF-8 becomes U+FFFD per byte",
       "{\"item\":\"a\xff\xe2\x82z\"}",
       "",
       {0, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"}},
      // An unpaired surrogate stands for no character: storing U+FFFD in its place would
      // change the text behind the client's back.
      {"high surrogate before a letter",
       R"({"item":"a\ud800b"})",
       R"(json: the escape \ud800 is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"high surrogate at the end of the text",
       R"({"item":"a\uD83D"})",
       R"(json: the escape \uD83D is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"high surrogate before another escape",
       R"({"item":"\ud800\u0041"})",
       R"(json: the escape \ud800 is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"two high surrogates",
       R"({"item":"\ud83d\ud83d\ude00"})",
       R"(json: the escape \ud83d is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"low surrogate alone",
       R"({"id":1,"item":"x\udc00"})",
       R"(json: the escape \udc00 is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"in a key",
       R"({"it\udc00em":"x"})",
       R"(json: the escape \udc00 is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"after a pair",
       R"({"item":"\ud83d\ude00\ude00"})",
       R"(json: the escape \ude00 is an unpaired UTF-16 surrogate, which stands for no character)",
       {}},
      {"a syntax fault before it decides",
       R"({"id":1 "item":"\ud800"})",
       "invalid character '\"' after object key:value pair",
       {}},
      {"text after the value is not read", R"({"item":"x"} "\ud800")", "", {0, "x"}},
      {"an escaped backslash is no escape", R"({"item":"\\ud800"})", "", {0, "\\ud800"}},
      {"empty body", "", "EOF", {}},
      {"blank body", " \r\n\t ", "EOF", {}},
      {"cut inside an object", R"({"item":"x")", "unexpected EOF", {}},
      {"cut inside a string", R"({"item":"x)", "unexpected EOF", {}},
      {"cut after a key", R"({"item":)", "unexpected EOF", {}},
      {"cut inside a literal", R"({"item":nu)", "unexpected EOF", {}},
      {"cut after a decimal point", R"({"id":1.)", "unexpected EOF", {}},
      {"unknown key", R"({"item":"x","color":"red"})", R"(json: unknown field "color")", {}},
      {"unknown key with angle brackets", R"({"<b>":1})", R"(json: unknown field "<b>")", {}},
      {"unknown key quoted with escapes",
       R"({"a\"b\\c\n\u0001":1})",
       R"(json: unknown field "a\"b\\c\n\x01")",
       {}},
      {"unknown key beyond ASCII as sent", R"({"naïve":1})", R"(json: unknown field "naïve")", {}},
      {"unknown key with an invisible character",
       R"({"a\u200b\u0007":1})",
       R"(json: unknown field "a\u200b\a")",
       {}},
      {"string into int32",
       R"({"id":"5","item":"x"})",
       "json: cannot unmarshal string into field id of type int32",
       {}},
      {"fraction into int32",
       R"({"id":1.5})",
       "json: cannot unmarshal number 1.5 into field id of type int32",
       {}},
      {"exponent into int32",
       R"({"id":1e2})",
       "json: cannot unmarshal number 1e2 into field id of type int32",
       {}},
      {"whole number with fraction into int32",
       R"({"id":1.0})",
       "json: cannot unmarshal number 1.0 into field id of type int32",
       {}},
      {"past int32 range",
       R"({"id":2147483648})",
       "json: cannot unmarshal number 2147483648 into field id of type int32",
       {}},
      {"below int32 range",
       R"({"id":-2147483649})",
       "json: cannot unmarshal number -2147483649 into field id of type int32",
       {}},
      {"past 64 bits",
       R"({"id":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into field id of type int32",
       {}},
      {"number into text",
       R"({"item":5})",
       "json: cannot unmarshal number into field item of type string",
       {}},
      {"bool into text",
       R"({"item":true})",
       "json: cannot unmarshal bool into field item of type string",
       {}},
      {"object into text",
       R"({"item":{"a":[1]}})",
       "json: cannot unmarshal object into field item of type string",
       {}},
      {"array into int32",
       R"({"id":[1]})",
       "json: cannot unmarshal array into field id of type int32",
       {}},
      {"top-level array", "[]", "json: cannot unmarshal array into value of type object", {}},
      {"top-level string", R"("x")", "json: cannot unmarshal string into value of type object", {}},
      {"top-level number", "5", "json: cannot unmarshal number into value of type object", {}},
      {"first field fault in document order",
       R"({"id":"5","color":1,"item":2})",
       "json: cannot unmarshal string into field id of type int32",
       {}},
      {"unknown key before a type fault",
       R"({"color":1,"id":"5"})",
       R"(json: unknown field "color")",
       {}},
      {"syntax fault after a field fault wins",
       R"({"color":1,"item":"x" x})",
       "invalid character 'x' after object key:value pair",
       {}},
      {"syntax fault after a type fault wins",
       R"({"id":"5",})",
       "invalid character '}' looking for beginning of object key string",
       {}},
      {"cut after a field fault", R"({"id":"5",)", "unexpected EOF", {}},
  };
  for (const auto& c : cases) {
    // New for each row, so that null and missing keys show the defaults and nothing is left over
    // from the row before.
    InboxItem value;
    EXPECT_EQ(ReadMessage(c.body, value), c.message) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(value, c.expected) << c.name;
    } else {
      EXPECT_EQ(value, InboxItem{}) << c.name << ": a failed read changes nothing";
    }
  }
}

TEST(JsonReader, FaultMessagesAsJsonStrings) {
  InboxItem value;
  EXPECT_EQ(ToJson(ReadJson(R"({"item":"x","color":"red"})", value).error().text()),
            R"("json: unknown field \"color\"")");
  EXPECT_EQ(ToJson(ReadJson(R"({"<b>":1})", value).error().text()),
            R"("json: unknown field \"\u003cb\u003e\"")");
}

// The wording depends on what the reader was waiting for. After a comma an object waits for a key
// and an array for a value, so } and ] get different messages in the same place. Inside a literal
// the next letter is named: tru} expects e. A control character is shown as \x01, and a single
// quote gets a backslash because single quotes enclose it.
TEST(JsonReader, NamesTheOffendingCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"item" "x"})", "invalid character '\"' after object key"},
      {R"({"item":})", "invalid character '}' looking for beginning of value"},
      {R"({"item":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"item":"x"])", "invalid character ']' after object key:value pair"},
      {R"({"thankful":["a" "b"]})", "invalid character '\"' after array element"},
      {R"({"thankful":[,]})", "invalid character ',' looking for beginning of value"},
      {R"({"thankful":["a",]})", "invalid character ']' looking for beginning of value"},
      {R"({"item":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"item":nul,})", "invalid character ',' in literal null (expecting 'l')"},
      {R"({"item":fxlse})", "invalid character 'x' in literal false (expecting 'a')"},
      {R"({"id":-x})", "invalid character 'x' in numeric literal"},
      {R"({"id":1.x})", "invalid character 'x' in numeric literal"},
      {"{\"item\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"item":"a\q"})", "invalid character 'q' in string escape code"},
      {R"({"item":"\u12x4"})", "invalid character 'x' in \\u hexadecimal character escape"},
      {"{'item':1}", "invalid character '\\'' looking for beginning of object key string"},
  };
  for (const auto& [body, message] : cases) {
    JournalEntry value;
    EXPECT_EQ(ReadMessage(body, value), message) << body;
  }
}

TEST(JsonReader, ReadsListsAndNestedRecords) {
  JournalEntry journal;
  // The keys come in another order than the members, and one in upper case, so values are placed
  // by key and not by position. In the expected record {{}} is a list that is present but empty,
  // as been_great was sent, while std::nullopt is an absent one, as null made of do_better.
  ASSERT_EQ(ReadMessage(R"({"date":"d","thankful":["a","",null],"been_great":[],"do_better":null,)"
                        R"("LOOKING_FORWARD":["x"]})",
                        journal),
            "");
  // A null element of a list of texts reads as the empty text.
  EXPECT_EQ(journal, (JournalEntry{"d", {{"a", "", ""}}, {{"x"}}, {{}}, std::nullopt, ""}));

  PlanWeek week;
  // Counts that were not sent are 0: the first item has only numTodo and the third only NUMDONE,
  // which matches despite its case.
  ASSERT_EQ(
      ReadMessage(R"({"date":"d","items":[{"item":"a","numTodo":2},null,{"NUMDONE":-1}]})", week),
      "");
  // A null element of a list of records reads as the empty record.
  EXPECT_EQ(week, (PlanWeek{"d", {{{"a", 2, 0}, {}, {"", 0, -1}}}}));

  TrackingEntry entry;
  // An empty list stays a present list and does not turn into an absent one.
  ASSERT_EQ(ReadMessage(R"({"date":"d","items":[]})", entry), "");
  EXPECT_EQ(entry, (TrackingEntry{"d", {{}}}));
}

// For a list, null clears the old value, unlike null for a plain text or number, which leaves the
// field alone. A repeated key starts the list afresh: ["a","b"] followed by ["c"] gives c alone,
// not three texts.
TEST(JsonReader, NullMakesAListAbsentAndRepeatedListsReplace) {
  JournalEntry journal;
  journal.Thankful = {{"old"}};
  ASSERT_EQ(ReadMessage(R"({"thankful":null})", journal), "");
  EXPECT_FALSE(journal.Thankful.has_value());

  ASSERT_EQ(ReadMessage(R"({"thankful":["a","b"],"thankful":["c"]})", journal), "");
  EXPECT_EQ(journal.Thankful, (std::vector<std::string>{"c"}));
}

struct NestedFaultCase {
  std::string name;
  std::string body;
  std::string message;
};

// The type named is the one expected at the depth of the fault: string for an element of thankful,
// []string for the field itself. Nested fields are joined by a dot and without an index, so the
// second week item reports items.numTodo. An unknown key is named alone, without the path to it.
TEST(JsonReader, ReportsFaultsInsideListsAndNestedRecords) {
  const std::vector<NestedFaultCase> cases = {
      {"number in a list of texts", R"({"thankful":["a",1]})",
       "json: cannot unmarshal number into field thankful of type string"},
      {"object for a list", R"({"thankful":{}})",
       "json: cannot unmarshal object into field thankful of type []string"},
      {"text for a list", R"({"thankful":"a"})",
       "json: cannot unmarshal string into field thankful of type []string"},
      {"nested list in a list of texts", R"({"thankful":[["a"]]})",
       "json: cannot unmarshal array into field thankful of type string"},
  };
  for (const auto& c : cases) {
    JournalEntry value;
    EXPECT_EQ(ReadMessage(c.body, value), c.message) << c.name;
  }

  // A second table, because these bodies need a record whose list holds records.
  const std::vector<NestedFaultCase> weekCases = {
      {"text count in a week item", R"({"items":[{"item":"a"},{"numTodo":"2"}]})",
       "json: cannot unmarshal string into field items.numTodo of type int32"},
      {"unknown key in a week item", R"({"items":[{"item":"a","color":1}]})",
       R"(json: unknown field "color")"},
      {"text for a week item", R"({"items":["a"]})",
       "json: cannot unmarshal string into field items of type object"},
      {"text for the week items", R"({"items":"a"})",
       "json: cannot unmarshal string into field items of type []object"},
  };
  for (const auto& c : weekCases) {
    PlanWeek value;
    EXPECT_EQ(ReadMessage(c.body, value), c.message) << c.name;
  }

  TrackingEntry entry;
  EXPECT_EQ(ReadMessage(R"({"items":[{"date":"d","kind":"x"}]})", entry),
            R"(json: unknown field "kind")");
}

// The text field item gets an array, which is a type fault at the first bracket, yet the brackets
// behind it are still read. With 100000 levels the depth limit ends the read, and its message wins
// over the type fault. A reader that called itself for each level without a limit could use up the
// stack here.
TEST(JsonReader, FailsCleanlyOnDeepNesting) {
  InboxItem value;
  const std::string deep =
      R"({"item":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(ReadMessage(deep, value), "exceeded max depth");
  // Depth that a field passes over but that the limit allows.
  const std::string shallow = R"({"item":)" + std::string(40, '[') + std::string(40, ']') + "}";
  // With 40 levels the syntax holds to the end, so the type fault noted at the first bracket is
  // what remains.
  EXPECT_EQ(ReadMessage(shallow, value),
            "json: cannot unmarshal array into field item of type string");
}

TEST(JsonReader, PassesOverUnknownKeysWhenAllowed) {
  // The value read may be a list by itself, without a record around it. The unknown color holds an
  // object with an array and another object inside; all of it has to be passed over for numDone
  // behind it to be read as 3.
  std::optional<std::vector<PlanWeekItem>> items;
  ASSERT_EQ(ReadMessage(R"([{"item":"a","color":{"x":[1,{}]},"numDone":3}])", items,
                        {.allowUnknownFields = true}),
            "");
  EXPECT_EQ(items, (std::vector<PlanWeekItem>{{"a", 0, 3}}));

  // Starts with an old text, so that the empty result shows null clearing the list and not just
  // leaving it alone.
  std::optional<std::vector<std::string>> texts = std::vector<std::string>{"old"};
  ASSERT_EQ(ReadMessage("null", texts), "");
  EXPECT_FALSE(texts.has_value());
  EXPECT_EQ(ReadMessage(R"({"a":1})", texts),
            "json: cannot unmarshal object into value of type []string");
  // No key leads to this element, so the message says value where a list in a record would name
  // its field.
  EXPECT_EQ(ReadMessage(R"(["a",1])", texts),
            "json: cannot unmarshal number into value of type string");
}

// The texts hold what the writer may have to escape: angle brackets, ampersand, quotes, backslash,
// tab, line feed, U+2028 (the bytes e2 80 a8) and a control character. The counts include both
// ends of int32, and absent lists have to come back absent. The reads use the default options, so
// a key that the writer gives and the reader does not know would fail the test.
TEST(JsonReader, ReadsWhatTheWriterWrote) {
  const JournalEntry journal{
      "2024-02-05", {{"<a>", "\"&\""}},   {{"\xe2\x80\xa8", "\t"}}, std::nullopt,
      {{"x"}},      "multi\nline \\ text"};
  const PlanDay day{"2024-02-05", {{"m"}}, {{"n"}}, {{"o"}}, {{"p"}}, {{"q"}}, {{"\x01"}}};
  const PlanMonth month{"2024-02-01", {{"a", "b"}}};
  const PlanWeek week{"2024-02-05", {{{"a", 1, 2}, {"b", -2147483647 - 1, 2147483647}}}};
  const TrackingEntry entry{"2024-02-05", {{{"2024-02-05", "mood", "good"}}}};
  const TrackingCategories categories{{{{"t", "n", {{"a", "b"}}}, {"u", "m", std::nullopt}}}};
  const auto roundTrip = [](const auto& record) {
    // The record arrives as a const reference, so the type is stripped of both to get a fresh
    // object that can be filled.
    std::remove_cvref_t<decltype(record)> back;
    EXPECT_EQ(ReadMessage(ToJson(record), back), "") << ToJson(record);
    EXPECT_EQ(back, record) << ToJson(record);
  };
  roundTrip(journal);
  roundTrip(day);
  roundTrip(month);
  roundTrip(week);
  roundTrip(entry);
  roundTrip(categories);
  // The text &amp; has to come back as these five characters: escapes belong to JSON alone, and no
  // entity is decoded on the way.
  roundTrip(InboxItem{-5, "<b>&amp;</b>"});
}

// Two characters beyond ASCII fold to ASCII letters: c5 bf is U+017F, the long s, and e2 84 aa is
// U+212A, the Kelvin sign, which matches k. Equal keys can therefore differ in their number of
// bytes, so unequal lengths alone do not rule out a match. Still, a key that is longer, shorter or
// empty must not pass as item, and an underscore does not match a hyphen.
TEST(JsonReader, MatchesKeysWithoutRegardToCase) {
  struct FoldCase {
    std::string_view fieldKey;
    std::string_view key;
    bool equal;
  };
  const std::vector<FoldCase> cases = {
      {"item", "ITEM", true},      {"numTodo", "NUMTODO", true},
      {"item", "itemx", false},    {"item", "ite", false},
      {"item", "", false},         {"s", "\xC5\xBF", true},
      {"k", "\xE2\x84\xAA", true}, {"item", "it3m", false},
      {"a_b", "A_B", true},        {"looking_forward", "looking-forward", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_detail::FoldEquals(c.fieldKey, c.key), c.equal) << c.fieldKey << " " << c.key;
  }
}

}  // namespace
}  // namespace kovoapi
