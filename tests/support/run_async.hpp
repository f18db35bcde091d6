#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace test_support {

namespace detail {

template <class T>
boost::asio::awaitable<void> StoreResult(boost::asio::awaitable<T> work, std::optional<T>* out) {
  out->emplace(co_await std::move(work));
}

}  // namespace detail

// Runs the coroutine on the io_context with that many threads until it is done and
// gives its result (or rethrows its exception). Whatever else is pending on the
// context stays pending, so a later call on the same context carries it on: objects
// made in one call (a store with its connections) may be used in the next.
template <class T>
T RunAsync(boost::asio::io_context& io, boost::asio::awaitable<T> work, unsigned threads = 4) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
  auto done = [&io, &error](std::exception_ptr e) {
    error = e;
    io.stop();
  };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(boost::asio::make_strand(io), std::move(work), done);
  } else {
    boost::asio::co_spawn(boost::asio::make_strand(io),
                          detail::StoreResult(std::move(work), &result), done);
  }
  io.restart();
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
  helpers.clear();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The same on an io_context of its own, which is gone when the call returns.
template <class T>
T RunAsync(boost::asio::awaitable<T> work, unsigned threads = 4) {
  boost::asio::io_context io(static_cast<int>(threads));
  return RunAsync(io, std::move(work), threads);
}

}  // namespace test_support
