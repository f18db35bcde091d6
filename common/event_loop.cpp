/*
 * Blocks the calling thread in run(); a handler's exception passes through to the caller.
 */
#include "common/event_loop.hpp"

namespace common {

void RunEventLoop(boost::asio::io_context& io) {
  io.run();
}

}  // namespace common
