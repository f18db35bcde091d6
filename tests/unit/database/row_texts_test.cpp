#include "database/row_texts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using database::RowTexts;

// A kept text is the one built for its own number of rows, on both sides of the bound.
TEST(RowTextsTest, GivesTheTextBuiltForEachNumberOfRows) {
  const RowTexts texts([](std::size_t rows) { return std::string(rows, 'x'); });
  for (std::size_t rows : {std::size_t{0}, std::size_t{1}, RowTexts::kKept, RowTexts::kKept + 1,
                           RowTexts::kKept * 4}) {
    SCOPED_TRACE(rows);
    std::string built;
    const std::string& text = texts.Of(rows, built);
    EXPECT_EQ(text, std::string(rows, 'x'));
    EXPECT_EQ(&text == &built, rows > RowTexts::kKept);
  }
}

}  // namespace
