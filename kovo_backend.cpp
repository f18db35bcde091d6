#include "app.hpp"
#include "common/process_log.hpp"

int main() {
  auto server = app::Start(app::Settings{});
  if (!server) common::Fatal(server.error().text());
  common::Fatal((*server)->wait().text());
}
