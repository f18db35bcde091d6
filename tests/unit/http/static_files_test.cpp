/*
 * Checks that the content type follows from the file name's extension, case included, with
 * application/octet-stream as the fallback: the dot in js.d/readme belongs to a directory and
 * gives no extension, and page.HTML does not count as html.
 */
#include "http/static_files.hpp"

#include <gtest/gtest.h>

namespace {

struct TypeCase {
  const char* path;
  const char* type;
};

TEST(ContentTypeFor, TakesTheExtensionOfTheFileName) {
  const TypeCase cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"js/views/day.js", "text/javascript; charset=utf-8"},
      {"openapi.yaml", "application/yaml"},
      {"icon.svg", "image/svg+xml"},
      {"LICENSE", "application/octet-stream"},
      {"js.d/readme", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"page.HTML", "application/octet-stream"},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(kovoapi::ContentTypeFor(c.path), c.type) << c.path;
}

}  // namespace
