/*
 * Drives the journal endpoints over HTTP and checks two views of the outcome: the reply the client
 * gets and the rows read straight from PostgreSQL. FullEntry builds a request with one word in all
 * five fields, and FullStored builds the text Entries renders for that row, so a field lost or
 * left over shows as a plain string difference. The fixture's Write seeds entries and Stored reads
 * the whole table back. The last test runs on another fixture, which lets it stop the database
 * between requests and start it again.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

constexpr const char* kNull = "null\n";
// The final slash belongs to the write path, and reads and deletes append their date to it.
// Without the slash a POST is answered 308, as the router test below expects.
constexpr const char* kEntryPath = "/api/v1/journal/entry/";

// Every stored entry as "date: thankful | looking_forward | been_great | do_better | journal",
// in date order, one per line; the lists as the database writes JSONB, SQL NULL as NULL.
constexpr const char* kEntriesQuery =
    "SELECT date::text, thankful::text, looking_forward::text, been_great::text, "
    "do_better::text, journal FROM journals ORDER BY date";

// A missing value becomes capital NULL, while JSON null in a list column arrives as the text null,
// so the two stay distinct. An entry with JSON null lists and an empty text gives "2024-02-05:
// null | null | null | null | ", including the blank after the last bar.
std::string Entries(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += row.at(0).value_or("NULL") + ":";
    for (std::size_t i = 1; i < row.size(); ++i)
      out += (i == 1 ? " " : " | ") + row[i].value_or("NULL");
    out += "\n";
  }
  return out;
}

// The process-log lines of the date parser and the mapper.
std::vector<std::string> DateErrors(const test_support::LogCapture& log) {
  // A message counts if it starts with "[ERROR] ", blank included. The line "Error writing journal
  // entry to database." from the outage test would not be picked up here.
  std::vector<std::string> out;
  for (std::string& m : log.messages())
    if (m.starts_with("[ERROR] ")) out.push_back(std::move(m));
  return out;
}

// Both arguments go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string FullEntry(const std::string& date, const std::string& word) {
  return "{\"date\":\"" + date + "\",\"thankful\":[\"" + word + "\"],\"looking_forward\":[\"" +
         word + "\"],\"been_great\":[\"" + word + "\"],\"do_better\":[\"" + word +
         "\"],\"journal\":\"" + word + "\"}";
}

// Must stay in step with Entries and the column order of kEntriesQuery. One-element lists look the
// same in the request and in JSONB text; a second element would bring in the blank that PostgreSQL
// writes after a comma.
std::string FullStored(const std::string& date, const std::string& word) {
  const std::string list = "[\"" + word + "\"]";
  return date + ": " + list + " | " + list + " | " + list + " | " + list + " | " + word + "\n";
}

class JournalTest : public test_support::ServerTest {
 protected:
  // Writes the entry over HTTP and insists that it was taken.
  void Write(const std::string& body) {
    // ASSERT needs a function returning void, and a failure leaves this helper but not the calling
    // test, which then goes on to its own checks.
    HttpResponse reply = Call("POST", kEntryPath, body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.body, kNull);
  }

  // Goes past the server to the database, so a wrong write cannot be hidden by a read that is
  // wrong in the same way.
  std::string Stored() const { return Entries(db.query(kEntriesQuery)); }
};

struct WriteCase {
  const char* name;
  // Must equal the date inside body: it names the entry seeded beforehand and the path read
  // afterwards.
  const char* date;
  std::string body;
  std::string read;    // the answer of the read that follows, without its line feed
  std::string stored;  // the row of that date afterwards
};

// Each case writes over a full entry of the same date, which must be gone whole.
TEST_F(JournalTest, WriteReplacesTheWholeEntryAndReadsBack) {
  const WriteCase cases[] = {
      {"every field, lists in order with repeats and empty texts", "2024-02-05",
       R"({"date":"2024-02-05","thankful":["sun","sun",""],"looking_forward":["trip"],)"
       R"("been_great":["","b","a"],"do_better":["sleep"],"journal":"Dear <diary> & co"})",
       R"({"date":"2024-02-05","thankful":["sun","sun",""],"looking_forward":["trip"],)"
       R"("been_great":["","b","a"],"do_better":["sleep"],)"
       R"("journal":"Dear \u003cdiary\u003e \u0026 co"})",
       R"(2024-02-05: ["sun", "sun", ""] | ["trip"] | ["", "b", "a"] | ["sleep"] | )"
       R"(Dear <diary> & co)"},
      {"only the date", "2024-02-05", R"({"date":"2024-02-05"})", R"({"date":"2024-02-05"})",
       "2024-02-05: null | null | null | null | "},
      {"empty lists and empty text", "2024-02-05",
       R"({"date":"2024-02-05","thankful":[],"looking_forward":[],"been_great":[],)"
       R"("do_better":[],"journal":""})",
       R"({"date":"2024-02-05"})", "2024-02-05: [] | [] | [] | [] | "},
      {"nulls", "2024-02-05",
       R"({"date":"2024-02-05","thankful":null,"looking_forward":null,"been_great":null,)"
       R"("do_better":null,"journal":null})",
       R"({"date":"2024-02-05"})", "2024-02-05: null | null | null | null | "},
      {"one list", "2024-02-05", R"({"date":"2024-02-05","been_great":["x"]})",
       R"({"date":"2024-02-05","been_great":["x"]})",
       R"(2024-02-05: null | null | ["x"] | null | )"},
      {"keys in other letter case", "2024-02-05",
       R"({"DATE":"2024-02-05","Looking_Forward":["x"],"JOURNAL":"j"})",
       R"({"date":"2024-02-05","looking_forward":["x"],"journal":"j"})",
       R"(2024-02-05: null | ["x"] | null | null | j)"},
      {"non-ASCII and line separators", "2024-02-05",
       R"({"date":"2024-02-05","thankful":["\u00e9t\u00e9"],"journal":"a\u2028b"})",
       "{\"date\":\"2024-02-05\",\"thankful\":[\"\u00e9t\u00e9\"],\"journal\":\"a\\u2028b\"}",
       "2024-02-05: [\"\u00e9t\u00e9\"] | null | null | null | a\u2028b"},
      {"leap day", "2024-02-29", R"({"date":"2024-02-29","journal":"leap"})",
       R"({"date":"2024-02-29","journal":"leap"})", "2024-02-29: null | null | null | null | leap"},
      {"first day of the epoch", "1970-01-01", R"({"date":"1970-01-01","journal":"epoch"})",
       R"({"date":"1970-01-01","journal":"epoch"})",
       "1970-01-01: null | null | null | null | epoch"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases share one date, but the epoch and leap day cases do not. Stored prints the whole
    // table, so rows of earlier cases have to go first.
    db.exec("TRUNCATE journals");
    Write(FullEntry(c.date, "old"));
    // Proves that the old values really were there; otherwise their absence after the second write
    // would mean nothing.
    ASSERT_EQ(Stored(), FullStored(c.date, "old"));

    Write(c.body);
    HttpResponse read = Call("GET", std::string(kEntryPath) + c.date);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, c.read + "\n");
    EXPECT_EQ(Stored(), c.stored + "\n");
  }
}

TEST_F(JournalTest, EntriesOfOtherDatesStayApart) {
  Write(FullEntry("2024-02-05", "fifth"));
  Write(FullEntry("2024-02-06", "sixth"));
  // The date alone clears the lists and text of the sixth but keeps its row, and must leave the
  // fifth untouched.
  Write(R"({"date":"2024-02-06"})");
  EXPECT_EQ(Stored(),
            FullStored("2024-02-05", "fifth") + "2024-02-06: null | null | null | null | \n");
  EXPECT_EQ(Call("GET", std::string(kEntryPath) + "2024-02-05").body,
            R"({"date":"2024-02-05","thankful":["fifth"],"looking_forward":["fifth"],)"
            R"("been_great":["fifth"],"do_better":["fifth"],"journal":"fifth"})"
            "\n");
}

TEST_F(JournalTest, ReadOfADateWithoutEntryGivesOnlyTheDate) {
  Write(FullEntry("2024-02-05", "other"));
  HttpResponse read = Call("GET", std::string(kEntryPath) + "2024-03-01");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "{\"date\":\"2024-03-01\"}\n");
  // The missing date is answered with 200, and reading it must not create a row.
  EXPECT_EQ(Stored(), FullStored("2024-02-05", "other"));
}

struct RefusedBody {
  const char* name;
  const char* body;
  int status;
  const char* reply;  // null: any JSON string (the reader's wording is its own)
};

TEST_F(JournalTest, RefusedBodyStoresNothing) {
  constexpr const char* kDateRequired = "\"required field 'date' is zero value.\"\n";
  // Two stages show in the statuses. A body that cannot be decoded gives 400; one that decodes but
  // leaves the date empty gives 422, which includes a bare null. No bytes at all give "EOF", a
  // value cut short gives "unexpected EOF".
  const RefusedBody cases[] = {
      {"no date", R"({"thankful":["a"],"journal":"x"})", 422, kDateRequired},
      {"empty date", R"({"date":"","journal":"x"})", 422, kDateRequired},
      {"null date", R"({"date":null,"journal":"x"})", 422, kDateRequired},
      {"empty object", "{}", 422, kDateRequired},
      {"null body", "null", 422, kDateRequired},
      {"empty body", "", 400, "\"EOF\"\n"},
      {"unknown key", R"({"date":"2024-02-05","mood":"x"})", 400,
       "\"json: unknown field \\\"mood\\\"\"\n"},
      {"list as text", R"({"date":"2024-02-05","thankful":"a"})", 400, nullptr},
      {"number in a list", R"({"date":"2024-02-05","thankful":["a",1]})", 400, nullptr},
      {"text as list", R"({"date":"2024-02-05","journal":["a"]})", 400, nullptr},
      {"date as number", R"({"date":20240205})", 400, nullptr},
      {"list instead of object", R"([{"date":"2024-02-05"}])", 400, nullptr},
      {"body ends inside the value", R"({"date":"2024-02-05","thankful":["a")", 400,
       "\"unexpected EOF\"\n"},
  };
  Write(FullEntry("2024-02-05", "kept"));
  for (const RefusedBody& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call("POST", kEntryPath, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
    }
    // Compared inside the loop, so that the trace names the body that changed the row.
    EXPECT_EQ(Stored(), FullStored("2024-02-05", "kept"));
  }
}

TEST_F(JournalTest, DeleteIsNotImplementedForAnyDate) {
  Write(FullEntry("2024-02-05", "kept"));
  // A stored date, one without an entry, a day that does not exist, plain text and an encoded
  // blank all get the same 501. With no error line logged, the answer does not depend on the date
  // being valid.
  for (const char* date : {"2024-02-05", "2024-03-01", "2023-02-29", "garbage", "%20"}) {
    SCOPED_TRACE(date);
    test_support::LogCapture log;
    HttpResponse reply = Call("DELETE", std::string(kEntryPath) + date);
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.body, "\"DeleteJournalEntryForDate method not implemented\"\n");
    EXPECT_TRUE(DateErrors(log).empty());
  }
  EXPECT_EQ(Stored(), FullStored("2024-02-05", "kept"));
}

TEST_F(JournalTest, RouterAnswersOnTheJournalPaths) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // The expected 308 and 301 are the redirects themselves, one for a missing slash and one for a
  // surplus slash.
  for (const Case& c :
       {Case{"GET", "/api/v1/journal/entry/", 405}, Case{"POST", "/api/v1/journal/entry", 308},
        Case{"PUT", "/api/v1/journal/entry/2024-02-05", 405},
        Case{"GET", "/api/v1/journal/entry/2024-02-05/", 301}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(Call(c.method, c.target, R"({"date":"2024-02-05"})").status, c.status);
  }
  // The body sent with each request is a valid entry, so a route that stored it by mistake would
  // leave a row here.
  EXPECT_EQ(Stored(), "");
}

using JournalOutageTest = test_support::OutageServerTest;

TEST_F(JournalOutageTest, StoreFailuresAnswer500AndServingResumes) {
  ASSERT_EQ(Call("POST", kEntryPath, FullEntry("2024-02-05", "before")).status, 200);

  // The server stays up while its database goes away, so both requests below must still get an
  // HTTP answer.
  cluster.stop();
  {
    test_support::LogCapture log;
    HttpResponse written = Call("POST", kEntryPath, FullEntry("2024-02-05", "lost"));
    EXPECT_EQ(written.status, 500);
    EXPECT_TRUE(IsJsonText(written)) << written.body;
    HttpResponse read = Call("GET", std::string(kEntryPath) + "2024-02-05");
    EXPECT_EQ(read.status, 500);
    EXPECT_TRUE(IsJsonText(read)) << read.body;
    std::vector<std::string> messages = log.messages();
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "Error writing journal entry to database."),
        messages.end());
  }

  cluster.start();
  HttpResponse read = Call("GET", std::string(kEntryPath) + "2024-02-05");
  EXPECT_EQ(read.status, 200);
  // Finding "before" shows both that the server works again after the restart and that the failed
  // write of "lost" left no trace.
  EXPECT_NE(read.body.find("\"journal\":\"before\""), std::string::npos) << read.body;
  EXPECT_EQ(Call("POST", kEntryPath, FullEntry("2024-02-05", "after")).status, 200);
  // This fixture is queried through cluster, so Stored is not available; Entries is a free
  // function for use with either.
  EXPECT_EQ(Entries(cluster.query(kEntriesQuery)), FullStored("2024-02-05", "after"));
}

}  // namespace
