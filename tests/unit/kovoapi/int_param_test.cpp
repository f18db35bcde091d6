/*
 * Checks how the text of an integer parameter becomes an int32 or an error message. Accepted are
 * an optional sign and ASCII decimal digits, with the range judged by value and not by length, so
 * 22 digits with leading zeros still pass. Empty text gives 0 when the parameter is optional and
 * an error when it is required.
 */
#include "kovoapi/routers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

struct IntCase {
  std::string text;
  bool required;
  std::int32_t value;  // when error is empty
  std::string error;
};

TEST(Int32Parameter, ParsesSignedDecimalsInRange) {
  const std::vector<IntCase> cases = {
      {"7", true, 7, ""},
      {"+7", true, 7, ""},
      {"007", true, 7, ""},
      {"-1", true, -1, ""},
      {"0", true, 0, ""},
      {"-0", true, 0, ""},
      {"2147483647", true, 2147483647, ""},
      {"-2147483648", true, -2147483647 - 1, ""},
      {"0000000000002147483647", true, 2147483647, ""},
      {"", false, 0, ""},
      {"", true, 0, "required parameter is missing"},
      {"2147483648", true, 0, "parsing \"2147483648\": value out of range"},
      {"-2147483649", true, 0, "parsing \"-2147483649\": value out of range"},
      {"99999999999999999999999", true, 0,
       "parsing \"99999999999999999999999\": value out of range"},
      {"abc", true, 0, "parsing \"abc\": invalid syntax"},
      {" 7", true, 0, "parsing \" 7\": invalid syntax"},
      {"7 ", true, 0, "parsing \"7 \": invalid syntax"},
      {"7_0", true, 0, "parsing \"7_0\": invalid syntax"},
      {"0x7", true, 0, "parsing \"0x7\": invalid syntax"},
      {"1.5", true, 0, "parsing \"1.5\": invalid syntax"},
      {"1e3", true, 0, "parsing \"1e3\": invalid syntax"},
      {"+", true, 0, "parsing \"+\": invalid syntax"},
      {"-", true, 0, "parsing \"-\": invalid syntax"},
      {"+-1", true, 0, "parsing \"+-1\": invalid syntax"},
      {"\xd9\xa3", true, 0, "parsing \"\xd9\xa3\": invalid syntax"},
      {"\xC2\xA0"
       "7",
       true, 0, "parsing \"\\u00a07\": invalid syntax"},
      {"\xff", true, 0, "parsing \"\\xff\": invalid syntax"},
      {"a\"b", false, 0, "parsing \"a\\\"b\": invalid syntax"},
  };
  for (const auto& c : cases) {
    common::Result<std::int32_t> parsed = parseInt32Parameter(c.text, c.required);
    if (c.error.empty()) {
      // Ends the test on failure, so the next line does not dereference a missing value; error()
      // is read only when the check has failed.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace kovoapi
