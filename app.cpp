#include "app.hpp"

namespace app {

common::Result<std::unique_ptr<Server>> Start(const Settings&) {
  return common::Error("The server is not wired yet.");
}

}  // namespace app
