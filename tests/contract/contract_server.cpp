// The whole system for the contract test, serving a fresh database of the test cluster
// (KOVO_TEST_PG_DIR) on a free loopback port, with the access token given as the only
// argument. Its own lines go to descriptor 3, apart from the logs: first a JSON object of
// the port and every route of the controllers, the list the document is held against.
// Then it reads commands from standard input, one a line, and answers each with "done":
// "break" renames every table away so that each statement fails, "mend" gives them their
// names back, "sql <statement>" runs the statement (for what the API cannot write). It stops
// when its standard input closes. The generated-client test runs it too.
#include "app.hpp"
#include "kovoapi/json_writer.hpp"
#include "tests/support/memory_store.hpp"
#include "tests/support/pg_cluster.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Every table of the database gets "_away" added to its name, or taken off again.
void RenameTables(const test_support::TestDatabase& db, bool away) {
  const test_support::Rows tables =
      db.query("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()");
  for (const test_support::Row& row : tables) {
    const std::string name = row.at(0).value();
    if (away && !name.ends_with("_away"))
      db.exec("ALTER TABLE " + name + " RENAME TO " + name + "_away");
    if (!away && name.ends_with("_away"))
      db.exec("ALTER TABLE " + name + " RENAME TO " + name.substr(0, name.size() - 5));
  }
}

// One line on descriptor 3 (a socket, which cannot be opened by its /dev/fd name).
void Tell(std::string line) {
  line.push_back('\n');
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::write(3, rest.data(), rest.size());
    if (n <= 0) std::exit(1);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RouteList() {
  std::string out = "[";
  for (const auto& controller : app::NewControllers(std::make_shared<test_support::MemoryStore>()))
    for (const kovoapi::Route& route : controller->Routes()) {
      if (out.size() > 1) out += ",";
      out += "{\"name\":" + kovoapi::ToJson(route.Name) +
             ",\"method\":" + kovoapi::ToJson(route.Method) +
             ",\"pattern\":" + kovoapi::ToJson(route.Pattern) + "}";
    }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ACCESS_TOKEN\n", argv[0]);
    return 2;
  }
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  settings.threads = 2;
  settings.apiToken = argv[1];
  auto server = app::Start(settings);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  Tell("{\"port\":" + std::to_string((*server)->port()) + ",\"routes\":" + RouteList() + "}");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "break" || line == "mend") RenameTables(db, line == "break");
    if (line.starts_with("sql ")) db.exec(line.substr(4));
    Tell("done");
  }
  (*server)->stop();
  return 0;
}
