/*
 * Lets the fault tests run a server in a process of its own and watch it from outside. The
 * settings cross the process boundary as environment variables: ServerEnvironment writes them, the
 * ChildProcess constructor merges them into the spawned environment, and RunServerFromEnvironment
 * rebuilds them in the child. A port therefore has to be put into the settings before the child is
 * started. The measuring functions read the child's state from Linux's /proc, and RawSocket gives
 * byte-level control over what a client sends.
 */
#include "tests/faults/fault_support.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace faults {

namespace {

// Writer and reader of the child's environment share these names, so a setting added on one side
// needs its counterpart on the other.
constexpr const char* kHost = "KOVO_DB_HOST";
constexpr const char* kPort = "KOVO_DB_PORT";
constexpr const char* kUser = "KOVO_DB_USER";
constexpr const char* kName = "KOVO_DB_NAME";
constexpr const char* kPassword = "KOVO_DB_PASSWORD";
constexpr const char* kListen = "KOVO_LISTEN_ADDRESS";
constexpr const char* kToken = "KOVO_API_TOKEN";
constexpr const char* kRequestBudget = "KOVO_REQUEST_BUDGET";
constexpr const char* kAdmin = "KOVO_ADMIN_ADDR";

// Unset and empty look alike here, so this serves the five settings that ServerEnvironment writes
// unconditionally. Optional ones are read with getenv, which keeps absent apart from empty.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Environment ServerEnvironment(const app::Settings& settings) {
  Environment env{{"KOVO_FAULT_SERVER", "1"},
                  {kHost, settings.dbHost},
                  {kPort, std::to_string(settings.dbPort)},
                  {kUser, settings.dbUser},
                  {kName, settings.dbName},
                  {kListen, settings.listenAddress}};
  // An absent optional adds no variable, whereas one that holds an empty string is passed on and
  // read back as set.
  if (settings.dbPassword) env.emplace_back(kPassword, *settings.dbPassword);
  if (settings.apiToken) env.emplace_back(kToken, *settings.apiToken);
  if (settings.requestBudget != 0)
    env.emplace_back(kRequestBudget, std::to_string(settings.requestBudget));
  if (settings.adminAddress) env.emplace_back(kAdmin, *settings.adminAddress);
  return env;
}

void RunServerFromEnvironment() {
  // As kovo_backend's main: the shell's soft limit is too small under load.
  rlimit limit{};
  // A lower soft limit inherited from the parent is undone here, so a test that wants a low limit
  // sets it on the running child.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  app::Settings settings;
  settings.dbHost = Variable(kHost);
  // An empty or non-numeric port makes std::stoul throw. Nothing in main catches that, so the
  // child ends before it listens.
  settings.dbPort = static_cast<std::uint16_t>(std::stoul(Variable(kPort)));
  settings.dbUser = Variable(kUser);
  settings.dbName = Variable(kName);
  settings.listenAddress = Variable(kListen);
  if (const char* password = std::getenv(kPassword)) settings.dbPassword = password;
  if (const char* token = std::getenv(kToken)) settings.apiToken = token;
  if (const char* budget = std::getenv(kRequestBudget))
    settings.requestBudget = std::stoull(budget);
  if (const char* admin = std::getenv(kAdmin)) settings.adminAddress = admin;
  // The result of Run becomes the exit status that waitForExit reports. Exiting here also keeps
  // the child from going on in main to run the tests itself.
  std::exit(app::Run(settings));
}

std::uint16_t ListenOnFreePort(app::Settings& settings) {
  const std::uint16_t port = FreePort();
  settings.listenAddress = "127.0.0.1:" + std::to_string(port);
  return port;
}

std::uint16_t AdminOnFreePort(app::Settings& settings) {
  const std::uint16_t port = FreePort();
  settings.adminAddress = "127.0.0.1:" + std::to_string(port);
  return port;
}

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. Closing the
// socket gives up the reservation, so the port should be used soon.
std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The temporary socket connects and closes again within this expression. The kernel completes the
// handshake from the listen queue, so true does not show that the server has called accept.
bool Listening(std::uint16_t port) {
  return RawSocket(port).connected();
}

ChildProcess::ChildProcess(const std::string& binary, const Environment& extra,
                           const std::vector<std::string>& arguments, ErrorOutput errors) {
  // mkdtemp writes the unique name over the Xs in place, hence a writable string and not a
  // constant.
  std::string pattern = std::filesystem::temp_directory_path() / "kovo-fault-child.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  const std::string outputFile = dir_ / "output";

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    // The '=' must follow the name directly: with KOVO_DB_PORT in extra, "KOVO_DB_PORT=1" is
    // dropped but "KOVO_DB_PORTS=1" is kept.
    for (const auto& [name, value] : extra)
      replaced = replaced ||
                 (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=');
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
  // The pointers refer into the strings of environment, so that vector must be complete before
  // they are taken and stay unchanged until the spawn.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  int pipeEnds[2] = {-1, -1};
  if (errors == ErrorOutput::kPipe) {
    // Close-on-exec keeps both original ends out of the child, which gets just the copy that dup2
    // makes as its standard error.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  } else {
    // The actions run in the order they were added, so standard output is already the file when it
    // is duplicated.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  std::vector<std::string> words = {binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number and does not report through errno, hence strerror(rc)
  // below.
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a writing end, a reader of the pipe would not see its end after the
  // child has gone.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  stderrPipe_ = pipeEnds[0];
  // A constructor that throws gets no destructor call, so the pipe and the directory are released
  // here.
  if (rc != 0) {
    if (stderrPipe_ >= 0) ::close(stderrPipe_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("Cannot start " + binary + ": " + std::strerror(rc));
  }
}

// The process is ended first, so that it no longer writes into the directory being removed.
ChildProcess::~ChildProcess() {
  kill();
  if (stderrPipe_ >= 0) ::close(stderrPipe_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<ChildProcess> ChildProcess::Server(const app::Settings& settings,
                                                   ErrorOutput errors) {
  return std::make_unique<ChildProcess>(std::filesystem::read_symlink("/proc/self/exe"),
                                        ServerEnvironment(settings), std::vector<std::string>{},
                                        errors);
}

// A process can be reaped once, so the first result is kept in status_ and later calls never wait
// on a number the kernel may have given to another process.
bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return true;
  if (done < 0) throw std::system_error(errno, std::generic_category(), "waitpid");
  // An exit with status 3 is stored as 3, an end by SIGKILL (signal 9) as -9.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // running() comes before the clock, so even a limit of zero notices a child that has already
  // ended.
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status_;
}

// An unreaped child keeps its process number, so after running() says true the signal cannot hit a
// stranger.
void ChildProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = -SIGKILL;
}

std::string ChildProcess::output() const {
  std::ifstream in(dir_ / "output", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ChildProcess::awaitListening(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Asking running() each round ends the wait early when the server fails during its start.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::size_t ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value is in units of 1024 bytes and stoull stops at the unit: "VmRSS:  1234 kB" gives
    // 1234 * 1024 = 1263616.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("cannot read VmRSS");
}

std::vector<std::string> ThreadsWritingTo(pid_t pid, int fd) {
  std::vector<std::string> names;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    // "<number> 0x<first argument> ..." while in a system call.
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    std::string argument;
    // A thread that is on the CPU shows the word "running", so reading the number fails and it is
    // skipped, as is one that ended during the walk.
    if (!(syscall >> number >> argument) || number != SYS_write) continue;
    if (std::stoll(argument, nullptr, 16) != fd) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields count from after it.
  std::size_t close = text.rfind(')');
  // The last parenthesis is sought because the name may itself contain one.
  if (close == std::string::npos) throw std::runtime_error("cannot read /proc stat");
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  long long user = 0, system = 0;
  fields >> user >> system;
  const long ticks = sysconf(_SC_CLK_TCK);
  // Multiplying first keeps fractions of a second: at 100 ticks a second, 7 user and 3 system
  // ticks give 10 * 1000 / 100 = 100 ms.
  return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

int LimitLeavingFree(pid_t pid, int free) {
  std::set<int> open;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    open.insert(std::stoi(entry.path().filename().string()));
  // A new descriptor takes the lowest unused number, which must be below the limit.
  int number = 0;
  // With 0, 1, 2 and 5 open and two wanted free, 3 and 4 are counted and the result is 5.
  // Descriptor 5 stays open although it is not below that limit.
  for (int found = 0; found < free; ++number)
    if (!open.count(number)) ++found;
  return number;
}

// Failure does not throw but leaves fd_ at -1, which callers see through connected().
RawSocket::RawSocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test process. The kernel may take part of the bytes, so the loop sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

bool RawSocket::answeredWithin(std::chrono::milliseconds limit) {
  pollfd fd{fd_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  // Peeking leaves the byte queued, so asking again gives the same answer. poll also wakes when
  // the server closes; recv then returns 0, which does not count as an answer.
  return ::recv(fd_, &byte, 1, MSG_PEEK) > 0;
}

int CountAnswered(std::vector<RawSocket>& sockets, std::chrono::milliseconds limit) {
  // One wait serves all sockets, which are then polled without waiting. Waiting on each in turn
  // could take 40 s for 40 sockets at 1 s.
  std::this_thread::sleep_for(limit);
  int answered = 0;
  for (RawSocket& socket : sockets) answered += socket.answeredWithin(std::chrono::milliseconds(0));
  return answered;
}

// Day 0 is 2000-01-01 and, as 2000 is a leap year, day 366 is 2001-01-01.
std::string DateText(int daysAfter2000) {
  using namespace std::chrono;
  const year_month_day day{sys_days{year{2000} / January / 1} + days{daysAfter2000}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// The size must be at least head plus tail, 100 bytes for a four-digit year; below that the
// unsigned subtraction wraps and the string constructor throws. For day 100 and size 300 the text
// is 200 times 'w' (100 % 26 = 22). Plain letters need no JSON escape, so stored length and sent
// bytes agree.
std::string JournalBody(int daysAfter2000, std::size_t size) {
  const std::string head = R"({"date":")" + DateText(daysAfter2000) +
                           R"(","thankful":[],"looking_forward":[],"been_great":[],)"
                           R"("do_better":[],"journal":")";
  const std::string tail = "\"}";
  return head +
         std::string(size - head.size() - tail.size(),
                     static_cast<char>('a' + daysAfter2000 % 26)) +
         tail;
}

}  // namespace faults
