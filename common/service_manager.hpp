#pragma once

#include <chrono>
#include <optional>

namespace common {

// What the process tells systemd about itself (sd_notify) when systemd started it as a
// Type=notify service; started otherwise (no NOTIFY_SOCKET), each call does nothing.

// The service serves: its listener is open.
void NotifyReady();
// The service stops: from the first stop signal on.
void NotifyStopping();
// The process still works; sent at WatchdogInterval.
void NotifyAlive();
// How often systemd's watchdog wants to hear NotifyAlive (half its WatchdogSec, so that one
// late keep-alive is not yet fatal); none when the unit sets no watchdog.
std::optional<std::chrono::microseconds> WatchdogInterval();

}  // namespace common
