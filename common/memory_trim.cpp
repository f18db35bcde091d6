#include "common/memory_trim.hpp"

#include <malloc.h>

#include <boost/system/error_code.hpp>

namespace common {
namespace {

// Blocks of this size or more (bodies, list answers) are mapped from the system and
// unmapped when freed; fixing the size also stops the allocator from raising it after
// such a block is freed, which would keep later large blocks in the arenas.
constexpr int kMappedBlock = 1 << 20;

std::size_t FreeInArenas() {
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

}  // namespace

bool FreedMemory::Check(std::size_t freeNow) {
  if (freeNow < base_) base_ = freeNow;
  return freeNow - base_ > step_;
}

MemoryTrimmer::MemoryTrimmer(boost::asio::io_context& io) : timer_(io) {
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlock);
  Schedule();
}

void MemoryTrimmer::Schedule() {
  timer_.expires_after(kInterval);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    if (freed_.Check(FreeInArenas())) {
      ::malloc_trim(0);
      freed_.GivenBack(FreeInArenas());
    }
    Schedule();
  });
}

}  // namespace common
