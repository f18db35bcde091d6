// The planner's database dumped by scripts/backup.sh and put back by
// scripts/restore.sh, seen through the API: what was written reads back byte for
// byte the same, and a database that holds planner data is replaced only with --force.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;
namespace fs = std::filesystem;

// Distinctive, so that any echo of it in the output is found.
constexpr const char* kWrongPassword = "Zq7-wrong-Pw-4711-xK";

// What a script left behind. An empty status equals no number, so a run without an exit status
// fails the comparisons with 0, 1 or 2.
struct ScriptRun {
  std::optional<int> status;
  std::string output;
};

// The login of the test database for the scripts, with no env file to fall back on.
faults::Environment ScriptEnvironment(const app::Settings& settings) {
  return {{"KOVO_DB_HOST", settings.dbHost},
          {"KOVO_DB_PORT", std::to_string(settings.dbPort)},
          {"KOVO_DB_USER", settings.dbUser},
          {"KOVO_DB_NAME", settings.dbName},
          {"KOVO_DB_PASSWORD", settings.dbPassword.value_or("")},
          {"KOVO_ENV_FILE", "/nonexistent/kovo.env"}};
}

// Runs a script from the source tree through bash, so its executable bit does not matter, and
// blocks for up to 120 seconds. The environment is passed as given; settings missing from it are
// not filled in here.
ScriptRun RunScript(const std::string& script, const std::vector<std::string>& arguments,
                    const faults::Environment& environment) {
  // The script's path comes first, then its arguments, as bash expects: restore.sh, --force, the
  // dump.
  std::vector<std::string> words = {std::string(KOVO_SOURCE_DIR) + "/scripts/" + script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  faults::ChildProcess child("/bin/bash", environment, words);
  ScriptRun run;
  run.status = child.waitForExit(120s);
  // Taken after the wait, so that it covers what the script said up to its end.
  run.output = child.output();
  return run;
}

// A directory of the test's own, removed when it goes.
class TempDir {
 public:
  // mkdtemp creates the directory and writes the unique name over the X's in place, which is why
  // the pattern is a string that can be changed and is kept as the path only afterwards.
  TempDir() {
    std::string pattern = fs::temp_directory_path() / "kovo-backup-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor; what could
  // not be removed stays.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The names of the directory's files, sorted.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether pg_restore reads the dump through to its end, as a restore would.
bool ReadsBackWhole(const fs::path& dump) {
  faults::ChildProcess child("/usr/lib/postgresql/15/bin/pg_restore", {},
                             {"--file=/dev/null", dump});
  return child.waitForExit(60s) == 0;
}

// A leap day. The bodies in kWrites spell the same date out, so both must change together, or the
// reads look at a day without data.
const char* const kDate = "2024-02-29";

// Writes of every area, with texts that a lossy dump would change.
const std::vector<std::pair<std::string, std::string>> kWrites = {
    {"/api/v1/journal/entry/",
     R"({"date":"2024-02-29","thankful":["Grüße, \"quotes\" & <tags>"],"looking_forward":[],)"
     R"("been_great":["tab\there","line\nfeed"],"journal":"back\\slash 🎉 \u0001"})"},
    {"/api/v1/plan/day/entry/",
     R"({"date":"2024-02-29","morning":["run"],"evening":["read","write"],"reminders":[]})"},
    {"/api/v1/plan/week/entry/",
     R"({"date":"2024-02-29","items":[{"item":"plan","numTodo":3,"numDone":1},{"item":"é"}]})"},
    {"/api/v1/tracking/entry",
     R"({"date":"2024-02-29","items":[{"date":"2024-02-29","type":"mood","value":"good"},)"
     R"({"date":"2024-02-29","type":"sleep","value":"7.5"}]})"},
    {"/api/v1/inbox/", R"({"item":"first note"})"},
    {"/api/v1/inbox/", R"({"item":"zweite Notiz ✓"})"},
};

// ReadAll answers in this order, and the tests match answers to addresses by index. Each address
// needs data from kWrites or SetUp, because the first test demands that its answer change once the
// data is gone.
const std::vector<std::string> kReads = {
    std::string("/api/v1/journal/entry/") + kDate,
    std::string("/api/v1/plan/day/entry/") + kDate,
    std::string("/api/v1/plan/week/entry/") + kDate,
    std::string("/api/v1/tracking/entry/") + kDate,
    "/api/v1/tracking/categories",
    "/api/v1/inbox/",
};

// Fills a database through the API, runs the scripts against it directly, and judges the result by
// what a newly started server answers. The server pointer is null whenever ReadAll has returned,
// so a test that sends requests afterwards calls StartServer first.
class BackupRestoreTest : public ::testing::Test {
 protected:
  // Serving, with the tables made and tracking categories, which no route writes.
  void SetUp() override {
    StartServer();
    // An ASSERT inside StartServer leaves only that function, so the pointer shows here whether
    // there is a server to go on with.
    ASSERT_NE(server, nullptr);
    db.exec(R"(INSERT INTO tracking_categories (name, type, items)
               VALUES ('Mood', 'scale', '["bad","good"]'), ('Sleep', 'hours', NULL))");
  }

  void StartServer() {
    auto started = test_support::TestServer::Start(db.appSettings());
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }

  // Every read's status and body, from a server started afresh and stopped after.
  std::vector<std::string> ReadAll() {
    // Stops a server still running, so that the answers come from the database and not from
    // anything an older process state held. The start that follows also makes missing tables.
    server.reset();
    StartServer();
    std::vector<std::string> answers;
    // A failed start gives an empty list, which the first test catches by comparing sizes before
    // it uses an index.
    if (server == nullptr) return answers;
    for (const std::string& target : kReads) {
      HttpResponse reply = test_support::Send(server->port(), "GET", target);
      answers.push_back(std::to_string(reply.status) + " " + reply.body);
    }
    // Leaves no server at work on the database while a test drops the schema or restores over it.
    server.reset();
    return answers;
  }

  ScriptRun Run(const std::string& script, const std::vector<std::string>& arguments) {
    return RunScript(script, arguments, ScriptEnvironment(db.appSettings()));
  }

  test_support::TestDatabase db;
  // Declared after db and so destroyed before it: the server stops while its database still
  // exists.
  std::unique_ptr<test_support::TestServer> server;
  TempDir dir;
};

TEST_F(BackupRestoreTest, RestoredDatabaseAnswersAsBeforeAndDataIsReplacedOnlyWithForce) {
  for (const auto& [target, body] : kWrites) {
    ASSERT_EQ(test_support::Send(server->port(), "POST", target, body).status, 200) << target;
  }
  const std::vector<std::string> before = ReadAll();
  ASSERT_EQ(before.size(), kReads.size());
  for (const std::string& answer : before) EXPECT_TRUE(answer.starts_with("200 ")) << answer;

  // While the server serves; a directory as the target: a new dump named for the time,
  // for the owner only.
  StartServer();
  const ScriptRun backup = Run("backup.sh", {dir.path()});
  server.reset();
  ASSERT_EQ(backup.status, 0) << backup.output;
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(dir.path())) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u) << backup.output;
  const fs::path dump = written.front();
  EXPECT_TRUE(
      std::regex_match(dump.filename().string(), std::regex(R"(kovo-\d{8}T\d{6}\.\d{3}Z\.dump)")))
      << dump;
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The data gone; the server's start makes the tables again, empty.
  db.exec("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
  const std::vector<std::string> empty = ReadAll();
  ASSERT_EQ(empty.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(empty[i], before[i]) << kReads[i];

  const ScriptRun restore = Run("restore.sh", {dump});
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(ReadAll(), before);

  // A note written after the restore is planner data: a second restore refuses.
  StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(
      test_support::Send(server->port(), "POST", "/api/v1/inbox/", R"({"item":"later"})").status,
      200);
  const std::vector<std::string> withLater = ReadAll();
  ASSERT_NE(withLater, before);
  const ScriptRun refused = Run("restore.sh", {dump});
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  EXPECT_EQ(ReadAll(), withLater);

  const ScriptRun forced = Run("restore.sh", {"--force", dump});
  ASSERT_EQ(forced.status, 0) << forced.output;
  EXPECT_EQ(ReadAll(), before);
}

TEST_F(BackupRestoreTest, RestoreIntoADatabaseWithoutTablesWorks) {
  ASSERT_EQ(
      test_support::Send(server->port(), "POST", "/api/v1/inbox/", R"({"item":"one"})").status,
      200);
  const std::vector<std::string> before = ReadAll();
  // Here the target is a file name, which the script uses as given.
  const fs::path dump = dir.path() / "planner.dump";
  ASSERT_EQ(Run("backup.sh", {dump}).status, 0);
  db.exec("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
  // No server has started since the schema was dropped, so the dump has to bring the tables as
  // well as the rows.
  const ScriptRun restore = Run("restore.sh", {dump});
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(ReadAll(), before);
}

// Failures change nothing, leave no dump behind and never show the password.
TEST_F(BackupRestoreTest, FailuresChangeNothingAndNameNoPassword) {
  const fs::path dump = dir.path() / "planner.dump";
  ASSERT_EQ(Run("backup.sh", {dump}).status, 0);
  const fs::path notADump = dir.path() / "notes.txt";
  std::ofstream(notADump) << "not a dump\n";
  const fs::path envFile = dir.path() / "kovo.env";
  // Written as systemd allows: blanks around "=", the value quoted, blanks after it.
  std::ofstream(envFile) << "# comment\n KOVO_DB_PASSWORD = '" << *db.appSettings().dbPassword
                         << "'  \n";

  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> arguments;
    faults::Environment environment;  // over the test database's login
    int status;
    const char* said;  // a text the output holds
  };
  const fs::path fresh = dir.path() / "fresh.dump";
  const Case cases[] = {
      {"backup with a wrong password",
       "backup.sh",
       {fresh},
       {{"KOVO_DB_PASSWORD", kWrongPassword}},
       1,
       "backup of the database"},
      {"backup to a database that does not exist",
       "backup.sh",
       {fresh},
       {{"KOVO_DB_NAME", "kovo_no_such_database"}},
       1,
       "nothing was written"},
      {"backup with two targets", "backup.sh", {fresh, fresh}, {}, 2, "usage"},
      {"backup keeping a number of dumps in a file",
       "backup.sh",
       {"--keep", "3", fresh},
       {},
       2,
       "usage"},
      {"backup keeping what is not a number",
       "backup.sh",
       {"--keep", "-1", dir.path()},
       {},
       2,
       "usage"},
      {"backup into a folder that is missing",
       "backup.sh",
       {dir.path() / "missing" / "fresh.dump"},
       {},
       1,
       "nothing was written"},
      {"restore without a file", "restore.sh", {}, {}, 2, "usage"},
      {"restore with an unknown option", "restore.sh", {"--all", dump}, {}, 2, "usage"},
      {"restore of a file that is missing",
       "restore.sh",
       {dir.path() / "missing.dump"},
       {},
       1,
       "Cannot read"},
      {"restore of a file that is not a dump", "restore.sh", {notADump}, {}, 1, "not a dump"},
      {"restore with a wrong password",
       "restore.sh",
       {dump},
       {{"KOVO_DB_PASSWORD", kWrongPassword}},
       1,
       "Cannot read the database"},
      {"backup with the password from the env file",
       "backup.sh",
       {fresh},
       {{"KOVO_DB_PASSWORD", ""}, {"KOVO_ENV_FILE", envFile}},
       0,
       "Backed up"},
  };
  db.exec("INSERT INTO tracking_categories VALUES ('Water', 'count', NULL)");
  const auto categories = [&] {
    return db.query("SELECT name FROM tracking_categories ORDER BY 1");
  };
  const test_support::Rows stored = categories();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(fresh, ignored);
    faults::Environment environment = ScriptEnvironment(db.appSettings());
    for (const auto& setting : c.environment) {
      std::erase_if(environment, [&](const auto& entry) { return entry.first == setting.first; });
      environment.push_back(setting);
    }
    const ScriptRun run = RunScript(c.script, c.arguments, environment);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(kWrongPassword), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(*db.appSettings().dbPassword), std::string::npos) << run.output;
    EXPECT_EQ(categories(), stored);
    std::vector<std::string> left = {"kovo.env", "notes.txt", "planner.dump"};
    if (c.status == 0) left.insert(left.begin(), "fresh.dump");
    EXPECT_EQ(FileNames(dir.path()), left);
  }
}

// On a file system that fills up during the dump, at sizes around the dump's own, with
// and without a good dump in place: a backup that says it succeeded leaves a dump that
// reads back whole, one that fails leaves the good dump as it was, and none leaves a
// partial file. pg_dump itself may exit 0 when its last write finds the disk full.
TEST_F(BackupRestoreTest, NearlyFullDiskNeverGivesABrokenDump) {
  const fs::path disk = dir.path() / "disk";
  fs::create_directory(disk);
  faults::ChildProcess probe("/usr/bin/unshare", {},
                             {"-m", "mount", "-t", "tmpfs", "-o", "size=4k", "none", disk});
  if (probe.waitForExit(30s) != 0) {
    GTEST_SKIP() << "Needs a mount namespace of its own (unshare -m, as root): " << probe.output();
  }
  db.exec("INSERT INTO inboxes (item) SELECT md5(g::text) FROM generate_series(1, 1500) g");
  const fs::path good = dir.path() / "good.dump";
  ASSERT_EQ(Run("backup.sh", {good}).status, 0);
  const std::string goodBytes = Contents(good);
  const std::size_t pages = (goodBytes.size() + 4095) / 4096;
  const std::string placed = "kovo-20000101T000000Z.dump";  // the good one in a folder

  // In the namespace: the file system of $1 KiB on $2, the good dump copied to $2/$4
  // unless $3 is empty, the backup to $5, its status to $6, then what is left to $7.
  const std::string inNamespace = R"(
    mount -t tmpfs -o size="$1"k kovo-nearly-full "$2" || exit 99
    if [ -n "$3" ]; then cp "$3" "$2/$4" || exit 99; fi
    bash "$0" "$5"
    echo $? >"$6"
    cp -a "$2/." "$7")";
  int succeeded = 0;
  int failed = 0;
  for (const bool intoFolder : {false, true}) {
    for (const bool goodInPlace : {false, true}) {
      const std::string placedName = intoFolder ? placed : "planner.dump";
      for (int extraPages = -3; extraPages <= 2; ++extraPages) {
        const std::size_t kib = 4 * (pages + extraPages + (goodInPlace ? pages : 0));
        SCOPED_TRACE(std::string(intoFolder ? "into a folder" : "into a file") +
                     (goodInPlace ? ", a good dump in place, " : ", ") + std::to_string(kib) +
                     " KiB");
        const fs::path left = dir.path() / "left";
        const fs::path statusFile = dir.path() / "status";
        fs::remove_all(left);
        fs::create_directory(left);
        faults::ChildProcess child(
            "/usr/bin/unshare", ScriptEnvironment(db.appSettings()),
            {"-m", "bash", "-c", inNamespace, std::string(KOVO_SOURCE_DIR) + "/scripts/backup.sh",
             std::to_string(kib), disk, goodInPlace ? good.string() : "", placedName,
             intoFolder ? disk : disk / placedName, statusFile, left});
        ASSERT_EQ(child.waitForExit(120s), 0) << child.output();
        const std::string status = Contents(statusFile);
        const std::vector<std::string> names = FileNames(left);
        std::vector<std::string> before;
        if (goodInPlace) before.push_back(placedName);
        if (status == "0\n") {
          ++succeeded;
          std::vector<std::string> written = names;
          if (intoFolder && goodInPlace) {
            std::erase(written, placed);
            EXPECT_EQ(Contents(left / placed), goodBytes);
          }
          ASSERT_EQ(written.size(), 1u) << child.output();
          if (!intoFolder) {
            EXPECT_EQ(written.front(), placedName);
          }
          EXPECT_TRUE(ReadsBackWhole(left / written.front())) << child.output();
        } else {
          ++failed;
          EXPECT_EQ(status, "1\n") << child.output();
          EXPECT_EQ(names, before) << child.output();
          if (goodInPlace) {
            EXPECT_EQ(Contents(left / placedName), goodBytes);
          }
        }
      }
    }
  }
  // The sizes reach both sides of the dump's own.
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(failed, 0);
}

// Backups into one folder within the same millisecond, one after the other and at once,
// each get a name of their own; none replaces a dump already there.
TEST_F(BackupRestoreTest, DumpsInOneFolderNeverShareAName) {
  // A clock that stands still at 2024-02-29 12:00:00.123 for the time of the snapshot.
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  std::ofstream(bin / "date") << "#!/bin/sh\n"
                                 "[ \"$*\" = '-u +%s%3N' ] && exec echo 1709208000123\n"
                                 "exec /usr/bin/date \"$@\"\n";
  fs::permissions(bin / "date", fs::perms::owner_all);
  faults::Environment environment = ScriptEnvironment(db.appSettings());
  environment.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
  const fs::path dumps = dir.path() / "dumps";
  fs::create_directory(dumps);
  const std::string taken = "kovo-20240229T120000.123Z.dump";
  std::ofstream(dumps / taken) << "an older dump\n";

  const ScriptRun first = RunScript("backup.sh", {dumps}, environment);
  ASSERT_EQ(first.status, 0) << first.output;
  {
    const std::vector<std::string> words = {std::string(KOVO_SOURCE_DIR) + "/scripts/backup.sh",
                                            dumps};
    faults::ChildProcess one("/bin/bash", environment, words);
    faults::ChildProcess other("/bin/bash", environment, words);
    EXPECT_EQ(one.waitForExit(120s), 0) << one.output();
    EXPECT_EQ(other.waitForExit(120s), 0) << other.output();
  }
  EXPECT_EQ(FileNames(dumps), (std::vector<std::string>{taken, "kovo-20240229T120000.124Z.dump",
                                                        "kovo-20240229T120000.125Z.dump",
                                                        "kovo-20240229T120000.126Z.dump"}));
  EXPECT_EQ(Contents(dumps / taken), "an older dump\n");
  for (const std::string& name : FileNames(dumps)) {
    if (name != taken) {
      EXPECT_TRUE(ReadsBackWhole(dumps / name)) << name;
    }
  }
}

// With --keep N a backup into a folder leaves the newest N of the dumps named for their
// time, the one just written always among them, and every other file as it was.
TEST_F(BackupRestoreTest, KeepLeavesTheNewestDumps) {
  const std::vector<std::string> older = {
      "kovo-20240101T000000Z.dump",  // as named before the milliseconds
      "kovo-20240102T000000.000Z.dump",
      "kovo-20240103T000000.500Z.dump",
      "kovo-20240104T000000Z.dump",
  };
  const std::vector<std::string> others = {"kovo-manual.dump", "notes.txt",
                                           "kovo-backup.abcdef.partial"};
  const std::string future = "kovo-29991231T000000.000Z.dump";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // before the folder
    bool withFuture;
    std::vector<std::string> kept;  // of the dumps there before
  };
  const Case cases[] = {
      {"without --keep", {}, false, older},
      {"--keep 0", {"--keep", "0"}, false, older},
      {"--keep 3", {"--keep", "3"}, false, {older[2], older[3]}},
      {"--keep 1", {"--keep", "1"}, false, {}},
      {"--keep 10", {"--keep", "10"}, false, older},
      {"--keep 2 with a name from the future", {"--keep", "2"}, true, {future}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dumps = dir.path() / "dumps";
    fs::remove_all(dumps);
    fs::create_directory(dumps);
    std::vector<std::string> names = older;
    names.insert(names.end(), others.begin(), others.end());
    if (c.withFuture) names.push_back(future);
    for (const std::string& name : names) std::ofstream(dumps / name) << name;

    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(dumps);
    const ScriptRun run = Run("backup.sh", arguments);
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<std::string> written;
    std::vector<std::string> left;
    for (const std::string& name : FileNames(dumps)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        written.push_back(name);
      } else {
        left.push_back(name);
        EXPECT_EQ(Contents(dumps / name), name);
      }
    }
    ASSERT_EQ(written.size(), 1u) << run.output;
    EXPECT_TRUE(ReadsBackWhole(dumps / written.front()));
    std::vector<std::string> expected = c.kept;
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << run.output;
  }
}

// The scripts read the env file as systemd reads EnvironmentFile=, so that a password
// means the same to the units and to a backup run by hand.
TEST(EnvFile, ScriptsReadItAsSystemdDoes) {
  struct Case {
    const char* name;
    std::string file;
    int status;  // 0 found, 1 not given, 2 refused
    std::string value;
  };
  const Case cases[] = {
      {"plain", "KOVO_DB_PASSWORD=s3cret\n", 0, "s3cret"},
      {"blanks at the end dropped", "KOVO_DB_PASSWORD=s3cret \t \n", 0, "s3cret"},
      {"blanks around the name and after =", " \tKOVO_DB_PASSWORD = \t s3cret\n", 0, "s3cret"},
      {"blanks inside kept", "KOVO_DB_PASSWORD=two  words\n", 0, "two  words"},
      {"a backslash outside quotes keeps the next character", "KOVO_DB_PASSWORD=a\\b\\\\c\\ \n", 0,
       "ab\\c "},
      {"single quotes keep everything", "KOVO_DB_PASSWORD='  a\\b \"c\" $d  '\n", 0,
       "  a\\b \"c\" $d  "},
      {"four escapes in double quotes", "KOVO_DB_PASSWORD=\"\\\"\\\\\\`\\$ \\n\"\n", 0,
       "\"\\`$ \\n"},
      {"quotes inside a bare value are characters", "KOVO_DB_PASSWORD=ab\"c d\"'\n", 0,
       "ab\"c d\"'"},
      {"quoted and bare parts joined", "KOVO_DB_PASSWORD='a b' \"c\"d\n", 0, "a bcd"},
      {"a comment only at the start of a line",
       "#KOVO_DB_PASSWORD=old\n;KOVO_DB_PASSWORD=old\nKOVO_DB_PASSWORD=x#y;z\n", 0, "x#y;z"},
      {"a backslash at the end joins the next line", "KOVO_DB_PASSWORD=first\\\nsecond\n", 0,
       "firstsecond"},
      {"so does one at the end of a comment", "# old \\\nKOVO_DB_PASSWORD=hidden\n", 1, ""},
      {"quotes across lines", "KOVO_DB_PASSWORD=\"two\nlines\"", 0, "two\nlines"},
      {"the last line wins", "KOVO_DB_PASSWORD=one\nKOVO_DB_PASSWORD=two\n", 0, "two"},
      {"line ends of CR LF", "KOVO_DB_PASSWORD=s3cret\r\n", 0, "s3cret"},
      {"empty", "KOVO_DB_PASSWORD=\n", 0, ""},
      {"other names", "KOVO_DB_PASSWORDS=a\nexport KOVO_DB_PASSWORD=b\nkovo_db_password=c\n", 1,
       ""},
      {"UTF-8", "KOVO_DB_PASSWORD=Grüße\n", 0, "Grüße"},
      {"a line that is not UTF-8", "OTHER=\xff\nKOVO_DB_PASSWORD=s3cret\n", 2, ""},
  };
  TempDir dir;
  const fs::path envFile = dir.path() / "kovo.env";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(envFile, std::ios::binary | std::ios::trunc) << c.file;
    // The status, a colon and the value, which may end in blanks or line feeds.
    faults::ChildProcess child(
        "/bin/bash", {},
        {"-c", R"(source "$1"; env_file_value "$2" KOVO_DB_PASSWORD v; printf '%d:%s' $? "$v")",
         "bash", std::string(KOVO_SOURCE_DIR) + "/scripts/env-file.sh", envFile});
    ASSERT_EQ(child.waitForExit(30s), 0) << child.output();
    EXPECT_EQ(child.output(), std::to_string(c.status) + ":" + c.value);
  }
}

}  // namespace
