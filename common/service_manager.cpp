/*
 * Reports the service's state to systemd and derives the keep-alive interval from its watchdog
 * timeout.
 */
#include "common/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace common {

void NotifyReady() {
  sd_notify(0, "READY=1");
}

void NotifyStopping() {
  sd_notify(0, "STOPPING=1");
}

void NotifyAlive() {
  sd_notify(0, "WATCHDOG=1");
}

std::optional<std::chrono::microseconds> WatchdogInterval() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  // A timeout of 30,000,000 microseconds gives 15 seconds.
  return std::chrono::microseconds(usec / 2);
}

}  // namespace common
