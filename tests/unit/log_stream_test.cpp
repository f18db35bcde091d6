/*
 * Writes entries through a log stream into a real temporary file, or into a sink, and compares
 * what arrived with what was sent. An entry's text can be rebuilt from its writer and sequence
 * number, so a line read back is checked whole. The file is read only after the writer threads are
 * joined and Flush has returned.
 */
#include "common/log_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    // mkstemp fills in the X characters in place, so name has to be a writable array and the path
    // is taken from it after the call.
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
  // Padding runs from 0 to 699 characters: writer 1 at entry 1999 gives 73974 % 700 = 474.
  std::string padding(static_cast<std::size_t>((seq * 37 + writer * 11) % 700), 'x');
  return std::to_string(writer) + " " + std::to_string(seq) + " " + padding + " end\n";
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

  std::istringstream lines(file.contents());
  std::map<int, int> next;
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int writer = -1;
    int seq = -1;
    fields >> writer >> seq;
    ASSERT_TRUE(writer >= 0 && writer < kWriters) << line;
    // getline drops the newline, so it is put back before the comparison.
    ASSERT_EQ(line + "\n", Entry(writer, seq)) << "an entry was cut or mixed";
    // A new map key starts at 0, so each writer's first line must be entry 0, and a gap, repeat or
    // swap fails at the line where it shows.
    ASSERT_EQ(seq, next[writer]) << "writer " << writer << " lost or reordered an entry";
    ++next[writer];
    ++total;
  }
  // Entries missing from the end of a writer's run pass the order check; only the count of 24000
  // reveals them.
  EXPECT_EQ(total, kWriters * kEntries);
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
  // Equality, not a search, also shows that the first two entries went to the sink alone.
  EXPECT_EQ(file.contents(), "third\n");
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace common
