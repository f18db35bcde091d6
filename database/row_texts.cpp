/*
 * Keeps the texts for 0 to 16 rows by index; the reference to a larger one lasts only as long as
 * built.
 */
#include "database/row_texts.hpp"

#include <utility>

namespace database {

RowTexts::RowTexts(Build build) : build_(std::move(build)) {
  kept_.reserve(kKept + 1);
  for (std::size_t rows = 0; rows <= kKept; ++rows) kept_.push_back(build_(rows));
}

const std::string& RowTexts::Of(std::size_t rows, std::string& built) const {
  if (rows < kept_.size()) return kept_[rows];
  built = build_(rows);
  return built;
}

}  // namespace database
