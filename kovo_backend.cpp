#include "app.hpp"

#include <sys/resource.h>

#include <cstdlib>

namespace {

// Every connection is a socket and the pool opens database connections on
// demand, so the soft limit of the shell (often 1024) is too small under load.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  RaiseOpenFileLimit();
  // The built-in settings are app::Settings' defaults; only the password, the access
  // token and the admin listener's address come from outside. Unset, no password is passed and
  // libpq's own sources apply, and the API is open.
  app::Settings settings;
  if (const char* password = std::getenv("KOVO_DB_PASSWORD")) settings.dbPassword = password;
  if (const char* token = std::getenv("KOVO_API_TOKEN")) settings.apiToken = token;
  if (const char* admin = std::getenv("KOVO_ADMIN_ADDR")) settings.adminAddress = admin;
  return app::Run(settings);
}
