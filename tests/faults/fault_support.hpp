#pragma once

#include "app.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The settings the server mode of this binary reads from its environment.
Environment ServerEnvironment(const app::Settings& settings);

// Runs the server as kovo_backend's main does, with the settings from the
// environment; never returns. Used by main when KOVO_FAULT_SERVER is set.
[[noreturn]] void RunServerFromEnvironment();

// A loopback port that was free a moment ago.
std::uint16_t FreePort();

// Sets the settings to listen on 127.0.0.1 at a free port, and gives the port.
std::uint16_t ListenOnFreePort(app::Settings& settings);
// The same for the admin listener.
std::uint16_t AdminOnFreePort(app::Settings& settings);

// True when a TCP connection to 127.0.0.1:port is accepted by the kernel.
bool Listening(std::uint16_t port);

// Where a child's standard error goes.
enum class ErrorOutput {
  kFile,  // with standard output, in one file: a pipe unread could fill up
  kPipe,  // a pipe that the test reads when it wants (stderrPipe)
};

// A child process with standard output and standard error in one file, or standard error
// on a pipe of its own. Killed and reaped when it goes.
class ChildProcess {
 public:
  // Starts the binary with the extra environment (replacing variables of the same name)
  // and the arguments.
  ChildProcess(const std::string& binary, const Environment& extra,
               const std::vector<std::string>& arguments = {},
               ErrorOutput errors = ErrorOutput::kFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // This test binary in its server mode, serving the settings.
  static std::unique_ptr<ChildProcess> Server(const app::Settings& settings,
                                              ErrorOutput errors = ErrorOutput::kFile);

  pid_t pid() const { return pid_; }
  // False once the process has ended (it is then reaped).
  bool running();
  // The exit status once the process exits within the time; -signal when a
  // signal ended it; none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // SIGKILL and reap.
  void kill();
  // Everything the process wrote so far (to the file).
  std::string output() const;
  // The reading end of the standard error pipe (ErrorOutput::kPipe), or -1.
  int stderrPipe() const { return stderrPipe_; }
  // Waits until the port takes connections or the process ends; true when it listens.
  bool awaitListening(std::uint16_t port, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
  int stderrPipe_ = -1;
};

// The resident memory of the process (VmRSS), in bytes.
std::size_t ResidentBytes(pid_t pid);
// The names of the process's threads that are inside write(2) to the descriptor just now.
std::vector<std::string> ThreadsWritingTo(pid_t pid, int fd);

// User plus system CPU time the process has used so far.
std::chrono::milliseconds CpuTime(pid_t pid);
// The descriptor limit under which the process has exactly `free` numbers unused.
int LimitLeavingFree(pid_t pid, int free);

// A plain TCP client socket to 127.0.0.1:port, closed when it goes.
class RawSocket {
 public:
  explicit RawSocket(std::uint16_t port);
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawSocket& operator=(RawSocket&&) = delete;
  RawSocket(const RawSocket&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // Whether any answer bytes arrive within the time.
  bool answeredWithin(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

// How many of the sockets have answer bytes waiting once the time is up.
int CountAnswered(std::vector<RawSocket>& sockets, std::chrono::milliseconds limit);

// The calendar date text of 2000-01-01 plus the days.
std::string DateText(int daysAfter2000);

// A journal entry of that date as a request body of `size` bytes, its text filling it.
std::string JournalBody(int daysAfter2000, std::size_t size);

}  // namespace faults
