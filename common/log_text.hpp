#pragma once

#include <string>
#include <string_view>

namespace common {

// Text from a client as a log line may hold it: the control characters (C0, DEL and C1,
// the last as UTF-8) written as escapes ("\n", "\r", "\t", "\x1b", "\x7f", "\u0085"), so
// that it can neither end a line nor steer a terminal. Other bytes stay as they are.
std::string LogText(std::string_view text);
// Appends LogText(text) to out.
void AppendLogText(std::string& out, std::string_view text);

}  // namespace common
