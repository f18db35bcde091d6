/*
 * Checks when FreedMemory asks for a trim, by playing sequences of free byte counts through one
 * object per case.
 */
#include "common/memory_trim.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace common {
namespace {

struct Step {
  std::size_t freeNow;
  bool trim;                        // what Check should say
  std::size_t afterGivingBack = 0;  // when trimming: the free bytes reported after it
};

struct TrimCase {
  const char* name;
  std::vector<Step> steps;
};

// A trim is due when free bytes exceed the mark by more than the step. After a trim that leaves
// 111 free, 150 is 39 above and 212 is 101 above, so only 212 trims. A lower count, such as 20
// after 500, pulls the mark down.
TEST(FreedMemory, GivesBackOnlyWhatWasFreedSinceTheLastTime) {
  constexpr std::size_t kStep = 100;
  const std::vector<TrimCase> cases = {
      {"little freed", {{0, false}, {50, false}, {100, false}}},
      {"a burst freed", {{10, false}, {111, true, 111}, {150, false}, {212, true, 200}}},
      {"what stays free is not given back again", {{500, true, 500}, {500, false}, {590, false}}},
      {"reuse lowers the mark", {{500, true, 500}, {20, false}, {121, true, 121}}},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreedMemory freed(kStep);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      ASSERT_EQ(freed.Check(step.freeNow), step.trim) << "step " << i;
      if (step.trim) freed.GivenBack(step.afterGivingBack);
    }
  }
}

}  // namespace
}  // namespace common
