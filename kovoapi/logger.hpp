#pragma once

#include "http/http.hpp"

#include <string>

namespace kovoapi {

// Wraps a route's handler: once the handler returns, one process-log line
// "<method> <target as sent> <route name> <elapsed time>", added to the answer's lines
// (ResponseWriter::log). The answer carries the route name.
Handler Logger(Handler inner, std::string name);

}  // namespace kovoapi
