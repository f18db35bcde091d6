/*
 * Checks the status and exact body that Readiness returns for a stopping flag combined with the
 * result of looking for missing tables. The answer is 200 only when the process is not stopping
 * and the list is empty; the other cases give 503 with a reason.
 */
#include "kovoapi/readiness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Missing = common::Result<std::vector<std::string>>;
using Names = std::vector<std::string>;

TEST(Readiness, ReadyOnlyWhenServingWithEveryTable) {
  struct Case {
    const char* name;
    // Either the names of the missing tables, where an empty list means none, or the error that
    // prevented the lookup.
    Missing missing;
    const char* body;
    int status;
    bool stopping;
  };
  // The error's own text, such as "connection refused", does not appear in the expected body.
  const Case cases[] = {
      {"all tables", Names{}, R"({"ready":true})", 200, false},
      {"database down", common::Error("connection refused"),
       R"({"ready":false,"reason":"database unreachable"})", 503, false},
      {"one table missing", Names{"inboxes"},
       R"({"ready":false,"reason":"tables missing","missing":["inboxes"]})", 503, false},
      {"two missing, in their order", Names{"journals", "plan_days"},
       R"({"ready":false,"reason":"tables missing","missing":["journals","plan_days"]})", 503,
       false},
      // A stop withdraws readiness whatever the database says.
      {"stopping", Names{}, R"({"ready":false,"reason":"stopping"})", 503, true},
      {"stopping, database down", common::Error("gone"), R"({"ready":false,"reason":"stopping"})",
       503, true},
      {"stopping, tables missing", Names{"inboxes"}, R"({"ready":false,"reason":"stopping"})", 503,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kovoapi::ProbeAnswer answer = kovoapi::Readiness(c.stopping, c.missing);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
