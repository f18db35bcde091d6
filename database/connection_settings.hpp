#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace database {

// Where and as whom the store connects, and how many connections it may hold.
struct ConnectionSettings {
  std::string host;
  std::string user;
  std::optional<std::string> password;  // none: libpq's own sources apply
  std::string database;
  std::uint16_t port = 0;
  std::size_t poolSize = 0;  // connections at most; 0 = the default
};

}  // namespace database
