#include "kovoapi/logger.hpp"

#include "common/log_text.hpp"
#include "common/process_log.hpp"
#include "kovoapi/duration.hpp"

#include <chrono>
#include <memory>
#include <utility>

namespace kovoapi {
namespace {

struct Logged {
  Handler inner;
  std::string name;
};

// A free coroutine holding its own reference, so that the frame never points
// into a handler object that may be copied or dropped while it is suspended.
boost::asio::awaitable<void> LogRequest(std::shared_ptr<const Logged> logged, Request& r,
                                        ResponseWriter& w) {
  auto start = std::chrono::steady_clock::now();
  w.route = logged->name;
  co_await logged->inner(r, w);
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string duration = FormatDuration(elapsed);
  // Appended to the answer's lines in place, stamp first: the target's escapes rarely make it
  // longer than the room made for it.
  std::string& line = w.log;
  common::StartLogLine(
      line, r.method.size() + r.target.size() + logged->name.size() + duration.size() + 3);
  line.append(r.method).append(" ");
  common::AppendLogText(line, r.target);
  line.append(" ").append(logged->name).append(" ").append(duration).push_back('\n');
}

}  // namespace

Handler Logger(Handler inner, std::string name) {
  auto logged = std::make_shared<const Logged>(Logged{std::move(inner), std::move(name)});
  return [logged](Request& r, ResponseWriter& w) { return LogRequest(logged, r, w); };
}

}  // namespace kovoapi
