// A request that waits with its answer for room in the log holds nothing but its name.
#include "http/session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The texts are 64 KiB, far beyond what a string holds inside itself, so the capacities show
// whether memory was really released.
TEST(ForgetAllButName, FreesTheRoomOfAllButTheMethodAndTheNamedTarget) {
  kovoapi::Request r;
  const std::string large(64 * 1024, 'x');
  r.method = "POST";
  r.target = "/api/v1/inbox/?" + large;
  r.path = "/api/v1/inbox/" + large;
  r.query = large;
  r.headers = {{"Content-Type", large}};
  r.body = large;
  r.vars = {{"date", large}};
  kovoapi::session::ForgetAllButName(r);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target,
            ("/api/v1/inbox/?" + large).substr(0, kovoapi::OpenConnections::kNamedTarget + 1));
  // Shortening a string keeps its buffer, so the length alone would not prove that the large one
  // is gone.
  EXPECT_LE(r.target.capacity(), 2 * kovoapi::OpenConnections::kNamedTarget);
  const std::string* texts[] = {&r.path, &r.query, &r.body};
  // An empty string's capacity is its built-in room; no more than that means no heap buffer.
  for (const std::string* text : texts) EXPECT_LE(text->capacity(), std::string().capacity());
  EXPECT_EQ(r.headers.capacity(), 0u);
  EXPECT_EQ(r.vars.capacity(), 0u);
}

}  // namespace
