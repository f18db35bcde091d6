#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace common {

// A coroutine suspended until some thread lets it go on (Resume), which it then does on
// its own executor, never on the thread that resumed it.
class Suspended {
 public:
  template <class Handler>
  explicit Suspended(Handler&& handler)
      : executor_(boost::asio::get_associated_executor(handler)),
        resume_(std::forward<Handler>(handler)) {}

  // Whether the coroutine goes on on this event loop.
  bool On(const boost::asio::execution_context& loop) const {
    return &boost::asio::query(executor_, boost::asio::execution::context) == &loop;
  }

  void Resume() && {
    boost::asio::post(executor_, [resume = std::move(resume_)]() mutable { std::move(resume)(); });
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::any_completion_handler<void()> resume_;
};

// Suspends the awaiting coroutine and hands it to park, on the awaiting thread: park keeps
// it to resume it later, or resumes it at once.
template <class Park>
boost::asio::awaitable<void> Suspend(Park park) {
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&park](auto handler) { park(Suspended(std::move(handler))); }, boost::asio::use_awaitable);
}

}  // namespace common
