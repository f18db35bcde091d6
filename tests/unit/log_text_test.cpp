/*
 * Checks with a table of inputs that common::LogText turns control characters into visible escapes
 * and leaves other bytes as they are, even a cut UTF-8 sequence.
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
  // The length 8 is needed because that text begins with a zero byte, where a plain literal would
  // end.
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

}  // namespace
