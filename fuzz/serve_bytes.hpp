#pragma once

#include "http/http.hpp"

#include <string>
#include <string_view>

namespace fuzz {

// Serves one connection whose client sent bytes and then closed its side, as
// the listener does, and gives everything written back. The connection runs
// on a private event loop that ends with it, so handler must complete there.
// Meant for driving the whole request path from a fuzzer.
std::string ServeBytes(std::string_view bytes, const kovoapi::Handler& handler,
                       const kovoapi::RefusalHeaders& refusalHeaders = {});

}  // namespace fuzz
