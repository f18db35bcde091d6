#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>

namespace common {

// Decides when the memory that the allocator holds free is worth giving back: once
// more than a step of it has been freed since it was last given back (or since less
// was free). Giving back what stays free costs time for nothing.
class FreedMemory {
 public:
  explicit FreedMemory(std::size_t step) : step_(step) {}

  // Given the bytes free in the allocator now: true when they should be given back.
  bool Check(std::size_t freeNow);
  // The bytes still free (but given back) after the memory was given back.
  void GivenBack(std::size_t freeAfter) { base_ = freeAfter; }

 private:
  const std::size_t step_;
  std::size_t base_ = 0;
};

// The allocator keeps memory that was freed for reuse: a burst of large requests or
// answers would leave the process that much larger for good. The trimmer makes large
// blocks come from the system and go back when freed, and every interval, on the
// loop, gives back the free memory of the allocator's arenas once enough of it was
// freed. Destroy it before the loop, on the loop's thread or with the loop stopped.
class MemoryTrimmer {
 public:
  static constexpr std::chrono::seconds kInterval{2};
  static constexpr std::size_t kStep = 16u << 20;

  explicit MemoryTrimmer(boost::asio::io_context& io);
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

 private:
  void Schedule();

  boost::asio::steady_timer timer_;
  FreedMemory freed_{kStep};
};

}  // namespace common
