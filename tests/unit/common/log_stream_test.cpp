#include "common/log_stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

// A file that the stream writes to, removed at the end.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/kovo-log-stream-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
  }
  ~TempFile() {
    ::close(fd_);
    std::remove(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Lines of different lengths, some longer than a pipe's atomic write, so that batches
// of many writers get split by the kernel too.
std::string Entry(int writer, int seq) {
  std::string padding(static_cast<std::size_t>((seq * 37 + writer * 11) % 700), 'x');
  return std::to_string(writer) + " " + std::to_string(seq) + " " + padding + " end\n";
}

// Checks that the text holds every writer's entries whole, in order and none missing.
void ExpectEveryEntryInOrder(const std::string& text, int writers, int entries) {
  std::istringstream lines(text);
  std::map<int, int> next;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int writer = -1;
    int seq = -1;
    fields >> writer >> seq;
    ASSERT_TRUE(writer >= 0 && writer < writers) << line;
    ASSERT_EQ(line + "\n", Entry(writer, seq)) << "an entry was cut or mixed";
    ASSERT_EQ(seq, next[writer]) << "writer " << writer << " lost or reordered an entry";
    ++next[writer];
  }
  for (int w = 0; w < writers; ++w) EXPECT_EQ(next[w], entries) << "writer " << w;
}

TEST(LogStream, ConcurrentWritersKeepEntriesWholeAndInTheirOrder) {
  constexpr int kWriters = 8;
  constexpr int kEntries = 3000;
  TempFile file;
  LogStream stream(file.fd());
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&stream, w] {
      for (int i = 0; i < kEntries; ++i) stream.Write(Entry(w, i));
    });
  }
  for (std::thread& t : writers) t.join();
  stream.Flush();
  ExpectEveryEntryInOrder(file.contents(), kWriters, kEntries);
}

TEST(LogStream, FlushReturnsWithEveryEntryWritten) {
  TempFile file;
  LogStream stream(file.fd());
  std::thread other([&stream] {
    for (int i = 0; i < 2000; ++i) stream.Write(Entry(1, i));
  });
  stream.Write(Entry(0, 0));
  other.join();
  stream.Flush();
  const std::string all = file.contents();
  EXPECT_NE(all.find(Entry(0, 0)), std::string::npos);
  EXPECT_NE(all.find(Entry(1, 1999)), std::string::npos);
}

TEST(LogStream, ASinkGetsEachEntryInOneCallAndNoneRestoresTheDescriptor) {
  TempFile file;
  LogStream stream(file.fd());
  std::vector<std::string> got;
  stream.SetSink([&got](std::string_view entry) { got.emplace_back(entry); });
  stream.Write("first\n");
  stream.Write("second\n");
  EXPECT_EQ(got, (std::vector<std::string>{"first\n", "second\n"}));
  EXPECT_TRUE(stream.SetSink(nullptr));
  stream.Write("third\n");
  stream.Flush();
  EXPECT_EQ(file.contents(), "third\n");
  EXPECT_EQ(got.size(), 2u);
}

// A pipe that nobody reads until the test says so: a log whose reader stopped.
class StalledPipe {
 public:
  StalledPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~StalledPipe() {
    ::close(read_);
    ::close(write_);
  }
  int writeEnd() const { return write_; }
  std::size_t capacity() const { return static_cast<std::size_t>(::fcntl(write_, F_GETPIPE_SZ)); }
  // Reads until the bytes are in or the writer stays silent for a second.
  std::string readAll(std::size_t bytes) const {
    std::string all;
    char chunk[64 * 1024];
    while (all.size() < bytes) {
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      ssize_t n = ::read(read_, chunk, sizeof chunk);
      if (n <= 0) break;
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Whether a task posted to the loop runs within the time: its thread is not held up.
bool LoopAnswers(asio::io_context& io) {
  std::promise<void> ran;
  asio::post(io, [&ran] { ran.set_value(); });
  return ran.get_future().wait_for(2s) == std::future_status::ready;
}

// Coroutines on one loop write to a log whose reader has stopped: they wait for room while
// their thread goes on, what is queued stays within the room plus what the pipe holds, and
// once the pipe is read every entry comes, whole and in each writer's order.
TEST(LogStream, ACoroutineWaitsForRoomWhileItsLoopGoesOn) {
  constexpr std::size_t kRoom = 32 * 1024;
  constexpr int kWriters = 4;
  constexpr int kEntries = 2000;  // about 1.5 MB in all, far more than room and pipe
  StalledPipe pipe;
  std::size_t total = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEntries; ++i) total += Entry(w, i).size();
  {
    LogStream stream(pipe.writeEnd(), kRoom);
    asio::io_context io(1);
    auto work = asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    std::atomic<std::size_t> queued = 0;
    std::atomic<int> finished = 0;
    for (int w = 0; w < kWriters; ++w) {
      asio::co_spawn(
          io,
          [&stream, &queued, &finished, w]() -> asio::awaitable<void> {
            for (int i = 0; i < kEntries; ++i) {
              std::string entry = Entry(w, i);
              const std::size_t size = entry.size();
              co_await stream.WriteWhenRoom(std::move(entry));
              queued += size;
            }
            ++finished;
          },
          asio::detached);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(LoopAnswers(io)) << "the loop's thread waits for the pipe";
    EXPECT_EQ(finished, 0);
    EXPECT_LE(queued.load(), kRoom + pipe.capacity()) << "the queue grew past its room";
    EXPECT_LT(queued.load(), total);

    const std::string all = pipe.readAll(total);
    work.reset();
    loop.join();
    EXPECT_EQ(finished, kWriters);
    ExpectEveryEntryInOrder(all, kWriters, kEntries);
  }
}

// Write never waits, even past the room; an entry larger than the room waits for an empty
// queue and then goes out whole.
TEST(LogStream, WriteQueuesAtOnceAndAnOversizedEntryWaitsForAnEmptyQueue) {
  constexpr std::size_t kRoom = 1024;
  StalledPipe pipe;
  LogStream stream(pipe.writeEnd(), kRoom);
  const std::string small(600, 's');
  const std::string big(5000, 'b');
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    stream.Write(small + "\n");  // 120 kB: past the room and what the pipe holds
    expected += small + "\n";
  }
  asio::io_context io(1);
  bool written = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await stream.WriteWhenRoom(big + "\n");
        written = true;
      },
      asio::detached);
  io.run_for(200ms);
  EXPECT_FALSE(written) << "the entry went past a full queue";
  expected += big + "\n";
  std::string all = pipe.readAll(expected.size() - 1);
  io.run_for(200ms);
  all += pipe.readAll(expected.size() - all.size());
  EXPECT_TRUE(written);
  EXPECT_EQ(all, expected);
}

// A stream whose queue is full and whose reader has stopped, and a coroutine on a loop of its
// own that waits to write an entry: whether it went on past the write, and whether its frame
// was destroyed.
class WaitingWriter : public testing::Test {
 protected:
  static constexpr std::size_t kRoom = 1024;

  void SetUp() override {
    for (int i = 0; i < 200; ++i) {
      stream_.Write(small_);  // 120 kB: past the room and what the pipe holds
      expected_ += small_;
    }
    struct Guard {
      bool& destroyed;
      ~Guard() { destroyed = true; }
    };
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          Guard guard{destroyed_};
          co_await stream_.WriteWhenRoom("waiting\n");
          resumed_ = true;
          co_await stream_.WriteWhenRoom("after\n");
          wroteAfter_ = true;
        },
        asio::detached);
    io_.run_for(100ms);
    io_.restart();
    ASSERT_FALSE(resumed_) << "the entry went past a full queue";
  }

  StalledPipe pipe_;
  LogStream stream_{pipe_.writeEnd(), kRoom};
  asio::io_context io_{1};
  const std::string small_ = std::string(600, 's') + "\n";
  std::string expected_;
  bool resumed_ = false;
  bool wroteAfter_ = false;
  bool destroyed_ = false;
};

// After StopWaiting nothing waits for room: the waiting coroutine goes on and the next entry
// is queued at once, all in order.
TEST_F(WaitingWriter, GoesOnOnceTheStreamStopsWaiting) {
  stream_.StopWaiting();
  io_.run_for(100ms);
  EXPECT_TRUE(resumed_);
  EXPECT_TRUE(wroteAfter_) << "an entry after the stop waited for room";
  EXPECT_FALSE(stream_.FlushUntil(std::chrono::steady_clock::now() + 50ms))
      << "written out with the reader away";
  expected_ += "waiting\nafter\n";
  EXPECT_EQ(pipe_.readAll(expected_.size()), expected_);
  EXPECT_TRUE(stream_.FlushUntil(std::chrono::steady_clock::now() + 1s));
}

// Dropped, the coroutine of a loop that is about to go is destroyed without going on (through
// its loop, which destroys it as it goes), its entry still written; dropping the waiters of
// another loop leaves it waiting.
TEST_F(WaitingWriter, IsDestroyedWithItsEntryQueuedWhenDroppedFromItsLoop) {
  asio::io_context other(1);
  const asio::execution_context* otherLoop[] = {&other};
  stream_.DropWaitingOn(otherLoop);
  io_.run_for(50ms);
  io_.restart();
  EXPECT_FALSE(destroyed_) << "dropped from a loop it does not wait on";
  const asio::execution_context* itsLoop[] = {&io_};
  stream_.DropWaitingOn(itsLoop);
  io_.run_for(100ms);
  EXPECT_TRUE(destroyed_);
  EXPECT_FALSE(resumed_);
  expected_ += "waiting\n";
  EXPECT_EQ(pipe_.readAll(expected_.size()), expected_);
}

}  // namespace
}  // namespace common
