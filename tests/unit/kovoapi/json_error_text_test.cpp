/*
 * Checks the wording of the messages for bodies that are broken JSON or do not fit their record.
 * SyntaxMessage works from the body, the stop position and the error code alone, so the rows need
 * no parser. Faults gathers what goes wrong with fields and keeps the first message.
 */
#include "kovoapi/json_error_text.hpp"
#include "kovoapi/json_reader.hpp"

#include <boost/json/error.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kovoapi::json_detail {
namespace {

namespace bj = boost::json;

// The position is a byte index from 0; it equals the length of the text when the input ran out.
struct SyntaxCase {
  std::string text;
  std::size_t position;  // where the tokenizer stopped
  bj::error ec;
  std::string message;
};

// Most rows share the code syntax, so what was expected has to follow from the text before the
// position. In {"a":tx} index 6 is the x after t, hence literal true expecting r. A position at
// the end means unexpected EOF even under the code syntax, as for the two blanks with position 2.
// Too deep names no character.
TEST(SyntaxMessage, NamesTheCharacterAndWhereItStands) {
  const std::vector<SyntaxCase> cases = {
      {"x", 0, bj::error::syntax, "invalid character 'x' looking for beginning of value"},
      {"{,}", 1, bj::error::syntax,
       "invalid character ',' looking for beginning of object key string"},
      {R"({"item" "x"})", 8, bj::error::syntax, "invalid character '\"' after object key"},
      {R"({"item":})", 8, bj::error::syntax,
       "invalid character '}' looking for beginning of value"},
      {R"({"item":"x" 1})", 12, bj::error::syntax,
       "invalid character '1' after object key:value pair"},
      {"[1 2]", 3, bj::error::syntax, "invalid character '2' after array element"},
      {"\t\n", 2, bj::error::syntax, "unexpected EOF"},
      {R"({"item":"x)", 11, bj::error::incomplete, "unexpected EOF"},
      {"[[[1]]]", 2, bj::error::too_deep, "exceeded max depth"},
      {R"({"a":tx})", 6, bj::error::syntax,
       "invalid character 'x' in literal true (expecting 'r')"},
      {"nul", 3, bj::error::incomplete, "unexpected EOF"},
      {"\x01", 0, bj::error::syntax, "invalid character '\\x01' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SyntaxMessage(c.text, c.position, make_error_code(c.ec)), c.message) << c.text;
  }
}

struct FaultCase {
  std::string name;
  std::function<void(Faults&)> note;
  std::string message;
};

// An empty field name stands for the whole value and changes the wording from "field id" to
// "value". An unknown key is shown with a backslash before the quote, \n for the line feed and
// \x01 for the control character.
TEST(FaultTexts, NameTheFieldAndKeepTheFirst) {
  const std::vector<FaultCase> cases = {
      {"type of a field", [](Faults& f) { f.TypeMismatch("string", "id", "int32"); },
       "json: cannot unmarshal string into field id of type int32"},
      {"type of the whole value",
       [](Faults& f) { f.TypeMismatch("array", "", "kovoapi.InboxItem"); },
       "json: cannot unmarshal array into value of type kovoapi.InboxItem"},
      {"unknown key shown quoted", [](Faults& f) { f.UnknownField("a\"b\n\x01"); },
       R"(json: unknown field "a\"b\n\x01")"},
      {"U+0000 in a field", [](Faults& f) { f.NulInText("item"); },
       "json: the text of field item holds U+0000, which cannot be stored"},
      {"U+0000 in the whole value", [](Faults& f) { f.NulInText(""); },
       "json: the text of the value holds U+0000, which cannot be stored"},
      {"the first fault wins",
       [](Faults& f) {
         f.UnknownField("x");
         f.TypeMismatch("string", "id", "int32");
         f.NulInText("item");
       },
       R"(json: unknown field "x")"},
  };
  for (const auto& c : cases) {
    // New for each row, since a fault once noted is not replaced by later ones.
    Faults faults(false);
    c.note(faults);
    ASSERT_TRUE(faults.first()) << c.name;
    EXPECT_EQ(*faults.first(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kovoapi::json_detail
