/*
 * Checks two ways of making text visible: LogText, which escapes control characters and leaves the
 * rest, and Quote, which also puts the text in quotes and escapes more. Each test walks a table of
 * named cases, and the trace names the one that failed.
 */
#include "common/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LogTextCase {
  const char* name;
  std::string text;
  std::string logged;
};

TEST(LogText, EscapesControlCharactersOnly) {
  // The explicit length of 8 keeps the leading NUL, at which a string made from the bare literal
  // would end. Since a backslash stays as it is, a logged \n may stand for a line end or for those
  // two characters.
  const LogTextCase cases[] = {
      {"plain text", "GET /api/v1/inbox/ 1.0ms", "GET /api/v1/inbox/ 1.0ms"},
      {"line ends and tab", "a\nb\rc\td", R"(a\nb\rc\td)"},
      {"other C0 and DEL", std::string("\0\x01\x1b[0m\x1f\x7f", 8), R"(\x00\x01\x1b[0m\x1f\x7f)"},
      {"C1 range as UTF-8", "\xC2\x80\xC2\x85\xC2\x9F", R"(\u0080\u0085\u009f)"},
      {"characters next to the C1 range", "\xC2\xA0\xC3\xA9\xE2\x80\xA8",
       "\xC2\xA0\xC3\xA9\xE2\x80\xA8"},
      {"a lead byte at the end", "x\xC2", "x\xC2"},
      {"a backslash stays", R"(\n)", R"(\n)"},
  };
  for (const LogTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::LogText(c.text), c.logged);
  }
}

struct QuoteCase {
  const char* name;
  std::string text;
  char quote;
  std::string quoted;
};

// Error messages name a client's text by this one rule, whichever quote they put it in.
TEST(Quote, EscapesTheQuoteTheBackslashAndWhatCannotBeSeen) {
  const QuoteCase cases[] = {
      {"plain text", "abc 7", '"', R"("abc 7")"},
      {"empty", "", '"', R"("")"},
      {"the quote and the backslash", R"(a"b\c)", '"', R"("a\"b\\c")"},
      {"the other quote stays", "it's", '"', R"("it's")"},
      {"in single quotes", "'", '\'', R"('\'')"},
      {"a double quote in single quotes", "\"", '\'', R"('"')"},
      {"a backslash in single quotes", "\\", '\'', R"('\\')"},
      {"controls by letter or code", std::string("\n\r\t\a\b\f\v\0\x01\x1b\x7f", 11), '"',
       R"("\n\r\t\a\b\f\v\x00\x01\x1b\x7f")"},
      {"visible characters beyond ASCII stay", "na\xC3\xAFve \xd9\xa3 \xF0\x9F\x93\x85", '"',
       "\"na\xC3\xAFve \xd9\xa3 \xF0\x9F\x93\x85\""},
      {"invisible ones by code point",
       "\xC2\x85\xC2\xA0\xC2\xAD\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF", '"',
       R"("\u0085\u00a0\u00ad\u200b\u2028\ufeff")"},
      {"a lone byte of a sequence", "x\xC2", '\'', R"('x\xc2')"},
      {"an overlong sequence byte by byte", "\xC0\xAF", '"', R"("\xc0\xaf")"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::Quote(c.text, c.quote), c.quoted);
  }
}

}  // namespace
