/*
 * Checks over real HTTP how the server answers for the files below /ui/: bodies, content types,
 * tags, caching and security headers, the worker's file list, conditional and HEAD requests,
 * redirects and the request log. Bodies are compared with the source files on disk, so the tests
 * hold what is served against the tree it was built from. Most tests walk a table of cases under
 * SCOPED_TRACE, which names the failing case. Requests go through the fixture's Call, except in
 * the HEAD test, which needs two requests on one raw connection.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::Headers;
using test_support::HttpConnection;
using test_support::HttpResponse;

// The file is read in binary so that its bytes and size compare exactly with what the server
// sends. A file that cannot be opened fails the test through EXPECT, since ASSERT cannot be used
// in a function that returns a value, and yields an empty string.
std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(KOVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UiFilesTest : public test_support::ServerTest {};

// The target is the request path, the source is the path below KOVO_SOURCE_DIR whose bytes must
// come back, and the type is the exact Content-Type.
struct FileCase {
  const char* target;
  const char* source;
  const char* type;
};

TEST_F(UiFilesTest, ServesEachFileWithItsTypeTagAndPolicy) {
  const FileCase cases[] = {
      {"/ui/", "web/index.html", "text/html; charset=utf-8"},
      {"/ui/index.html", "web/index.html", "text/html; charset=utf-8"},
      {"/ui/app.css", "web/app.css", "text/css; charset=utf-8"},
      {"/ui/js/main.js", "web/js/main.js", "text/javascript; charset=utf-8"},
      {"/ui/manifest.webmanifest", "web/manifest.webmanifest", "application/manifest+json"},
      {"/ui/icons/maskable-512.png", "web/icons/maskable-512.png", "image/png"},
  };
  // Filled in the order of the cases, which the comparisons by index after the loop rely on: 0 is
  // /ui/, 1 is index.html, 2 is app.css and 3 is main.js. A failed ASSERT leaves the whole test,
  // so those comparisons never see a short list.
  std::vector<std::string> tags;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse reply = Call("GET", c.target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, SourceFile(c.source));
    // A missing header is a null pointer, so each one is asserted before it is dereferenced.
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), c.type);
    ASSERT_NE(reply.header("ETag"), nullptr);
    // regex_match must cover the whole value: the quotes belong to the tag, and a weak tag with W/
    // in front would not pass.
    EXPECT_TRUE(std::regex_match(*reply.header("ETag"), std::regex("\"[0-9a-f]{32}\"")))
        << *reply.header("ETag");
    tags.push_back(*reply.header("ETag"));
    ASSERT_NE(reply.header("Cache-Control"), nullptr);
    EXPECT_EQ(*reply.header("Cache-Control"), "no-cache");
    ASSERT_NE(reply.header("X-Content-Type-Options"), nullptr);
    EXPECT_EQ(*reply.header("X-Content-Type-Options"), "nosniff");
    ASSERT_NE(reply.header("Content-Security-Policy"), nullptr);
    const std::string& policy = *reply.header("Content-Security-Policy");
    for (const char* directive :
         {"default-src 'none'", "script-src 'self'", "style-src 'self'",
          "connect-src 'self' http: https:", "manifest-src 'self'", "worker-src 'self'"})
      EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    // The star is searched for in the whole policy, so a wildcard host in any directive fails too.
    // The bare schemes in connect-src contain no star and pass.
    for (const char* loophole : {"unsafe-inline", "unsafe-eval", "*"})
      EXPECT_EQ(policy.find(loophole), std::string::npos) << loophole << " in " << policy;
    // The front end is served alike to every origin: no CORS header on its files.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), nullptr);
  }
  // API tools of any origin may read the API's description, also when it has not changed.
  const HttpResponse first = Call("GET", "/ui/openapi.yaml");
  ASSERT_NE(first.header("ETag"), nullptr);
  const std::pair<Headers, int> requests[] = {
      {{}, 200},
      {{{"Origin", "https://tools.example"}}, 200},
      {{{"If-None-Match", *first.header("ETag")}}, 304},
  };
  // The header must be there without an Origin, with a foreign one, and on the 304, where a
  // browser needs it as much as on the 200.
  for (const auto& [sent, status] : requests) {
    HttpResponse description = Call("GET", "/ui/openapi.yaml", "", sent);
    EXPECT_EQ(description.status, status);
    ASSERT_NE(description.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*description.header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(tags[0], tags[1]) << "the page and index.html are one file";
  // Files with different content must not share a tag, or a client could keep the wrong one after
  // a 304.
  EXPECT_NE(tags[1], tags[2]);
  EXPECT_NE(tags[2], tags[3]);
}

// The service worker keeps the files it lists and serves them under one build: it must
// name every file of the page, each one served, and be asked for anew at each start.
TEST_F(UiFilesTest, TheWorkerListsThePagesFilesUnderItsBuild) {
  HttpResponse worker = Call("GET", "/ui/sw.js");
  ASSERT_EQ(worker.status, 200);
  ASSERT_NE(worker.header("Content-Type"), nullptr);
  EXPECT_EQ(*worker.header("Content-Type"), "text/javascript; charset=utf-8");
  ASSERT_NE(worker.header("Cache-Control"), nullptr);
  EXPECT_EQ(*worker.header("Cache-Control"), "no-cache");
  // Its scope is its own folder, /ui/: no Service-Worker-Allowed widens it.
  EXPECT_EQ(worker.header("Service-Worker-Allowed"), nullptr);
  EXPECT_EQ(worker.body.find("@UI_"), std::string::npos) << "placeholders left in the worker";
  EXPECT_TRUE(std::regex_search(worker.body, std::regex(R"(const BUILD = "[0-9a-f]{16}";)")));

  // The match keeps iterators into worker.body, so the response must stay alive and unchanged
  // while the match is read.
  std::smatch list;
  ASSERT_TRUE(std::regex_search(worker.body, list, std::regex(R"(const FILES = \[([^\]]*)\];)")));
  std::vector<std::string> files;
  // The iterators below point into this string and at the regex, so both need names that outlive
  // the loop; a temporary would leave them dangling.
  const std::string listed = list[1];
  const std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(listed.begin(), listed.end(), quoted);
       it != std::sregex_iterator(); ++it)
    files.push_back((*it)[1]);
  for (const char* needed : {"./", "app.css", "js/main.js", "js/offline.js", "js/views/day.js",
                             "manifest.webmanifest", "icons/maskable-512.png"})
    EXPECT_NE(std::find(files.begin(), files.end(), needed), files.end()) << needed;
  // The worker does not list itself, nor the API description, which is no part of the page.
  for (const char* left : {"sw.js", "openapi.yaml"})
    EXPECT_EQ(std::find(files.begin(), files.end(), left), files.end()) << left;
  // Listed names are relative to /ui/: "js/main.js" is asked for as /ui/js/main.js, and "./"
  // becomes the empty string, which gives /ui/ itself.
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Call("GET", "/ui/" + (file == "./" ? std::string() : file)).status, 200);
  }
}

TEST_F(UiFilesTest, AnswersNotModifiedToItsOwnTag) {
  HttpResponse first = Call("GET", "/ui/app.css");
  ASSERT_EQ(first.status, 200);
  ASSERT_NE(first.header("ETag"), nullptr);
  const std::string tag = *first.header("ETag");
  struct Case {
    const char* name;
    std::string ifNoneMatch;
    int status;
  };
  // A match is found by weak comparison, so W/ in front does not matter, and anywhere in a list,
  // even with a blank before the comma. The unquoted case cuts the first and last character,
  // leaving 32 digits that are no valid tag, so the file is sent in full.
  const Case cases[] = {
      {"its tag", tag, 304},
      {"its tag, weak", "W/" + tag, 304},
      {"in a list", "\"0123\", " + tag + " ,\"4567\"", 304},
      {"any", "*", 304},
      {"another tag", "\"0123456789abcdef0123456789abcdef\"", 200},
      {"its tag unquoted", tag.substr(1, tag.size() - 2), 200},
      {"empty", "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call("GET", "/ui/app.css", {}, {{"If-None-Match", c.ifNoneMatch}});
    EXPECT_EQ(reply.status, c.status);
    ASSERT_NE(reply.header("ETag"), nullptr);
    // The 304 repeats the tag and the cache rule of the 200.
    EXPECT_EQ(*reply.header("ETag"), tag);
    ASSERT_NE(reply.header("Cache-Control"), nullptr);
    EXPECT_EQ(*reply.header("Cache-Control"), "no-cache");
    if (c.status == 304)
      EXPECT_EQ(reply.body, "");
    else
      EXPECT_EQ(reply.body, first.body);
  }
}

TEST_F(UiFilesTest, HeadAnswersTheHeadersWithoutTheBody) {
  struct Case {
    const char* target;
    int status;
    // The length a GET of the same target would have, although HEAD sends no body; for the 404
    // text it is 19 bytes.
    std::size_t length;
    const char* type;
  };
  const Case cases[] = {
      {"/ui/", 200, SourceFile("web/index.html").size(), "text/html; charset=utf-8"},
      {"/ui/missing.js", 404, std::string("404 page not found\n").size(),
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpConnection connection(server->port());
    ASSERT_TRUE(connection.connected());
    // Pipelined: the GET's answer must start right after the HEAD's headers.
    ASSERT_TRUE(connection.SendRaw(test_support::FormatRequest("HEAD", c.target) +
                                   test_support::FormatRequest("GET", "/ui/app.css")));
    // The reader has to be told that this answers a HEAD, otherwise it would wait for the
    // Content-Length bytes or swallow the next answer.
    auto head = connection.ReadResponse(/*toHead=*/true);
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(head->status, c.status);
    ASSERT_NE(head->header("Content-Length"), nullptr);
    EXPECT_EQ(*head->header("Content-Length"), std::to_string(c.length));
    ASSERT_NE(head->header("Content-Type"), nullptr);
    EXPECT_EQ(*head->header("Content-Type"), c.type);
    // Any body bytes sent after the HEAD's headers would be read here as the start of the status
    // line, so this read proves there were none.
    auto get = connection.ReadResponse();
    ASSERT_TRUE(get) << get.error().text();
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, SourceFile("web/app.css"));
  }
}

struct ElsewhereCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  const char* location;  // for 301
};

// Only the compiled files are answered below /ui/; everything else is answered as it
// would be without them, and paths that leave /ui/ once cleaned are redirected there.
TEST_F(UiFilesTest, AnswersNothingButItsFiles) {
  const ElsewhereCase cases[] = {
      {"missing file", "GET", "/ui/missing.js", 404, nullptr},
      {"a folder", "GET", "/ui/js/", 404, nullptr},
      {"a file with a slash", "GET", "/ui/index.html/", 404, nullptr},
      {"the source's name", "GET", "/ui/web/index.html", 404, nullptr},
      {"missing file, HEAD", "HEAD", "/ui/missing.js", 404, nullptr},
      {"up and out", "GET", "/ui/../CMakeLists.txt", 301, "/CMakeLists.txt"},
      {"up and out, escaped", "GET", "/ui/%2e%2e/app.cpp", 301, "/app.cpp"},
      {"up with an escaped slash", "GET", "/ui/..%2fapp.cpp", 301, "/app.cpp"},
      {"up and back in", "GET", "/ui/js/../index.html", 301, "/ui/index.html"},
      {"doubled slash", "GET", "/ui//index.html", 301, "/ui/index.html"},
      {"the root", "GET", "/", 404, nullptr},
      {"without the slash", "GET", "/ui", 404, nullptr},
      {"a longer name", "GET", "/uix/index.html", 404, nullptr},
      {"another method", "POST", "/ui/", 405, nullptr},
      {"a preflight", "OPTIONS", "/ui/", 405, nullptr},
      {"the API", "GET", "/api/v1/inbox/", 200, nullptr},
  };
  for (const ElsewhereCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    // The text is compared for GET only, as a HEAD answer carries no body.
    if (c.status == 404 && std::string(c.method) == "GET") {
      EXPECT_EQ(reply.body, "404 page not found\n");
    }
    if (c.status == 404 || c.status == 301) {
      EXPECT_EQ(reply.header("ETag"), nullptr);
    }
    if (c.location) {
      ASSERT_NE(reply.header("Location"), nullptr);
      EXPECT_EQ(*reply.header("Location"), c.location);
    }
    if (c.status == 405) {
      ASSERT_NE(reply.header("Allow"), nullptr);
      EXPECT_EQ(*reply.header("Allow"), "GET, HEAD");
    }
  }
}

TEST_F(UiFilesTest, WritesOneRequestLogLinePerFileRequest) {
  // Must exist before the requests, since it collects only what is logged while it lives.
  test_support::LogCapture log;
  ASSERT_EQ(Call("GET", "/ui/app.css").status, 200);
  ASSERT_EQ(Call("GET", "/ui/nothing").status, 404);
  std::vector<std::string> lines = log.messages();
  const std::regex served("GET /ui/app\\.css UiFile .+");
  const std::regex missing("GET /ui/nothing UiFile .+");
  // The pattern must match a whole message, and exactly one match is wanted, so a request logged
  // twice fails as well as one not logged.
  auto count = [&](const std::regex& pattern) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return std::regex_match(line, pattern); });
  };
  EXPECT_EQ(count(served), 1);
  EXPECT_EQ(count(missing), 1);
}

}  // namespace
