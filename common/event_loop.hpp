#pragma once

#include <boost/asio/io_context.hpp>

namespace common {

// Runs the loop until it is stopped or out of work, as io_context::run does: a thread out
// of work sleeps in the reactor until a socket, a timer or another thread wakes it. It
// never polls while database answers are due: a write's answer waits for the disk flush,
// and the CPU a poll would take belongs to the requests and to the database's own
// processes, which may share the server's CPUs.
void RunEventLoop(boost::asio::io_context& io);

}  // namespace common
