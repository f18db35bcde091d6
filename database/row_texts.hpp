#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace database {

// The texts of a statement built for a number of rows, those for up to kKept rows built
// once: they are the same on every call, and building one costs more than the rest of a
// request. Nothing changes once they are built, so any thread reads them.
class RowTexts {
 public:
  static constexpr std::size_t kKept = 16;

  using Build = std::function<std::string(std::size_t rows)>;
  explicit RowTexts(Build build);

  // The text for the rows: a kept one, or one built into built.
  const std::string& Of(std::size_t rows, std::string& built) const;

 private:
  Build build_;
  std::vector<std::string> kept_;  // by number of rows
};

}  // namespace database
