/*
 * Checks the text helpers against tables of inputs and expected results, each failure naming its
 * case or showing its input. The helpers work on bytes, so several cases hold UTF-8 or broken
 * sequences that byte-wise code could mistake for ASCII. The tests share no state and can run in
 * any order.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace common {
namespace {

struct SequenceCase {
  // Printed when the case fails, as the bytes themselves may not be readable text.
  std::string name;
  std::string bytes;
  // Length of the sequence at the start of the bytes, whatever follows it; 0 if none is well
  // formed there.
  std::size_t length;
};

TEST(Utf8SequenceLength, MeasuresOnlyWellFormedSequences) {
  // Overlong forms spend more bytes than needed: C1 BF would decode to U+007F, which fits in one
  // byte.
  const std::vector<SequenceCase> cases = {
      {"ASCII", "a\x80", 1},
      {"two bytes", "\xC3\xA9x", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4},
      {"lone continuation", "\x80", 0},
      {"overlong two bytes", "\xC1\xBF", 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"last before the surrogates", "\xED\x9F\xBF", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte past F4", "\xF5\x80\x80\x80", 0},
      {"cut short at the end", "\xE2\x82", 0},
      {"continuation missing", "\xC3(", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.bytes), c.length) << c.name;
}

TEST(AppendHex, WritesTheLowestDigitsWithLeadingZeros) {
  // The initial x must survive, since the digits are added after what the string already holds.
  std::string out = "x";
  AppendHex(out, 0x0A, 2);
  AppendHex(out, 0xFFFD, 4);
  // Four digits hold only the low 16 bits, so 0x12345 leaves 2345.
  AppendHex(out, 0x12345, 4);
  AppendHex(out, 0xAB, 2, HexDigits::Upper);
  EXPECT_EQ(out, "x0afffd2345AB");
}

struct CaseCompareCase {
  std::string a;
  std::string b;
  bool equal;
};

TEST(EqualsIgnoringCase, FoldsOnlyAsciiLetters) {
  const std::vector<CaseCompareCase> cases = {
      {"Content-Type", "content-type", true},
      {"100-CONTINUE", "100-continue", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},  // one case bit apart, but no letters
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é are not ASCII
  };
  for (const auto& c : cases) {
    // Both orders are tried, so a shorter text is compared with a longer one from either side.
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(TrimSpace, DropsAsciiWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t\"abc\" , ", "\"abc\" ,"}, {"a b", "a b"}, {"\r\n\v\fx\f", "x"}, {"   ", ""}, {"", ""},
      {"\xC2\xA0x", "\xC2\xA0x"},  // a no-break space is not ASCII
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(TrimSpace(text), trimmed) << text;
}

}  // namespace
}  // namespace common
