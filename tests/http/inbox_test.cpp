/*
 * Adds, lists and deletes inbox notes over HTTP, and checks both the answer and the rows left in
 * the table. Most tests loop over cases: Reset empties and seeds the table, Call sends the
 * request, and Stored reads the rows back by SQL, past the server. Other tests cover a list of
 * 20,000 notes, a list that breaks halfway, 200 adds at once, a stopped database and the request
 * log. Reply bodies are mostly compared whole, with their closing newline.
 */
#include "http/body_pieces.hpp"
#include "kovoapi/json_writer.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test_support::Headers;
using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kNull = "null\n";
constexpr const char* kItemRequired = "\"required field 'item' is zero value.\"\n";

// The notes as "id:item", in number order, joined by ", ".
std::string Notes(const Rows& rows) {
  // The separator goes in front of each row but the first, so rows 1 "x" and 5 "keep" give "1:x,
  // 5:keep" and no rows give "". A NULL column shows as the word NULL.
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ", ";
    out += row.at(0).value_or("NULL") + ":" + row.at(1).value_or("NULL");
  }
  return out;
}

// Notes and ListOfTable read the columns by position, so id must stay first and item second.
constexpr const char* kNotesQuery = "SELECT id, item FROM inboxes ORDER BY id";

class InboxTest : public test_support::ServerTest {
 protected:
  std::string Stored() const { return Notes(db.query(kNotesQuery)); }

  // Empties the inbox and starts its numbering again at 1, then runs the seed statement.
  void Reset(const std::string& seed) const {
    // A plain TRUNCATE would leave the sequence running, and the cases that expect a new note to
    // get number 1 would depend on the cases before them.
    db.exec("TRUNCATE inboxes RESTART IDENTITY");
    // Seeds that write their own numbers do not move the sequence, so the next number drawn is
    // still 1 even if a seeded note has it.
    if (!seed.empty()) db.exec(seed);
  }
};

TEST_F(InboxTest, AddedNoteIsListedAndDeleted) {
  HttpResponse added = Call("POST", "/api/v1/inbox/", R"({"item":"buy milk"})");
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body, kNull);
  ASSERT_NE(added.header("Content-Type"), nullptr);
  EXPECT_EQ(*added.header("Content-Type"), kJson);

  HttpResponse listed = Call("GET", "/api/v1/inbox/");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "[{\"id\":1,\"item\":\"buy milk\"}]\n");

  HttpResponse deleted = Call("DELETE", "/api/v1/inbox/1");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, kNull);
  EXPECT_EQ(Call("GET", "/api/v1/inbox/").body, "[]\n");
  EXPECT_EQ(Stored(), "");
}

struct AddCase {
  const char* name;
  const char* seed;
  const char* body;
  int status;
  const char* reply;  // null: any JSON string (the reader's wording is its own)
  const char* stored;
};

// Many refused bodies name number 5 as well, so a refusal that wrote anything would change this
// note's text and show in Stored.
constexpr const char* kKeep = "INSERT INTO inboxes (id, item) VALUES (5, 'keep')";

struct LocationCase {
  const char* name;
  const char* seed;
  const char* body;
  const char* location;  // null: none
};

// A client that adds a note learns its number from Location, the path that deletes it.
TEST_F(InboxTest, AddedNoteIsNamedByLocation) {
  // In the second case the seed takes number 1 without moving the sequence. The add draws 1, finds
  // it taken, draws again and gets 2, and Location must name the number finally stored.
  const LocationCase cases[] = {
      {"numbered by the server", "", R"({"item":"x"})", "/api/v1/inbox/1"},
      {"a taken number passed over", "INSERT INTO inboxes VALUES (1, 'taken')", R"({"item":"x"})",
       "/api/v1/inbox/2"},
      {"its own number", "", R"({"id":7,"item":"x"})", "/api/v1/inbox/7"},
      {"a text replaced", "INSERT INTO inboxes VALUES (7, 'old')", R"({"id":7,"item":"new"})",
       "/api/v1/inbox/7"},
      {"a negative number", "", R"({"id":-3,"item":"x"})", "/api/v1/inbox/-3"},
      {"refused", "", R"({"item":""})", nullptr},
      {"unreadable", "", R"({"id":"7","item":"x"})", nullptr},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.seed);
    HttpResponse added =
        Call("POST", "/api/v1/inbox/", c.body, {{"Origin", "https://planner.example"}});
    // A page of another origin may read it.
    ASSERT_NE(added.header("Access-Control-Expose-Headers"), nullptr);
    // Checked before the cases part, so refusals must expose the header too, although they carry
    // no Location.
    EXPECT_NE(added.header("Access-Control-Expose-Headers")->find("Location"), std::string::npos);
    if (c.location == nullptr) {
      EXPECT_NE(added.status, 200);
      EXPECT_EQ(added.header("Location"), nullptr);
      // A refused add has no note to delete, so the rest of the loop does not apply.
      continue;
    }
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.body, kNull);
    ASSERT_NE(added.header("Location"), nullptr);
    EXPECT_EQ(*added.header("Location"), c.location);
    // Location is used as the path to delete without any change.
    EXPECT_EQ(Call("DELETE", c.location).status, 200);
    // Cuts off the fixed path, so "/api/v1/inbox/-3" leaves "-3" as the query's parameter.
    const std::string number = std::string(c.location).substr(std::strlen("/api/v1/inbox/"));
    // The status alone does not prove that the added note is gone, because a DELETE of a number
    // that no note has is answered 200 as well.
    EXPECT_EQ(db.query("SELECT count(*)::text FROM inboxes WHERE id = $1::int", {number}),
              (Rows{{"0"}}));
  }
}

TEST_F(InboxTest, AddStoresOrRefuses) {
  // The cases fall into three groups. A readable body with a text is stored with 200. A readable
  // body whose text is missing, null or empty gets 422, and so does a body that is just null. A
  // body that cannot be read as a note gets 400, which includes an unknown key and 2147483648, one
  // more than a 32-bit number holds. Reading stops after the first JSON value, so a second object
  // behind it is ignored.
  const AddCase cases[] = {
      {"no number", "", R"({"item":"x"})", 200, kNull, "1:x"},
      {"number 0 is no number", "", R"({"id":0,"item":"x"})", 200, kNull, "1:x"},
      {"explicit number", "", R"({"id":7,"item":"x"})", 200, kNull, "7:x"},
      {"explicit number replaces that note's text", "INSERT INTO inboxes VALUES (7, 'old')",
       R"({"id":7,"item":"new"})", 200, kNull, "7:new"},
      {"negative number", "", R"({"id":-3,"item":"x"})", 200, kNull, "-3:x"},
      {"largest number", "", R"({"id":2147483647,"item":"x"})", 200, kNull, "2147483647:x"},
      {"smallest number", "", R"({"id":-2147483648,"item":"x"})", 200, kNull, "-2147483648:x"},
      {"no number beside other notes", kKeep, R"({"item":"x"})", 200, kNull, "1:x, 5:keep"},
      {"key in other letter case", "", R"({"ITEM":"x"})", 200, kNull, "1:x"},
      {"last of a repeated key", "", R"({"item":"a","item":"b"})", 200, kNull, "1:b"},
      {"text after the value", "", R"({"item":"x"} {"item":"y"})", 200, kNull, "1:x"},
      {"markup and non-ASCII text as sent", "", R"({"item":"<b>&é"})", 200, kNull, "1:<b>&é"},

      {"empty text", kKeep, R"({"item":""})", 422, kItemRequired, "5:keep"},
      {"number only", kKeep, R"({"id":5})", 422, kItemRequired, "5:keep"},
      {"null text", kKeep, R"({"id":5,"item":null})", 422, kItemRequired, "5:keep"},
      {"null body", kKeep, "null", 422, kItemRequired, "5:keep"},
      {"empty body", kKeep, "", 400, "\"EOF\"\n", "5:keep"},
      {"body ends inside the value", kKeep, R"({"id":5,"item":"x)", 400, "\"unexpected EOF\"\n",
       "5:keep"},
      {"unknown key", kKeep, R"({"id":5,"item":"x","note":"y"})", 400,
       "\"json: unknown field \\\"note\\\"\"\n", "5:keep"},
      {"unknown key with markup", kKeep, R"({"<b>":1,"id":5,"item":"x"})", 400,
       "\"json: unknown field \\\"\\u003cb\\u003e\\\"\"\n", "5:keep"},
      {"number as text", kKeep, R"({"id":"5","item":"x"})", 400, nullptr, "5:keep"},
      {"fraction", kKeep, R"({"id":1.5,"item":"x"})", 400, nullptr, "5:keep"},
      {"number beyond 32 bits", kKeep, R"({"id":2147483648,"item":"x"})", 400, nullptr, "5:keep"},
      {"text as number", kKeep, R"({"id":5,"item":5})", 400, nullptr, "5:keep"},
      {"list instead of object", kKeep, R"([{"id":5,"item":"x"}])", 400, nullptr, "5:keep"},
      {"malformed", kKeep, R"({"id":5 "item":"x"})", 400, nullptr, "5:keep"},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.seed);
    HttpResponse reply = Call("POST", "/api/v1/inbox/", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
    }
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), kJson);
    // Checked after refusals as well, where the seeded note must be unchanged.
    EXPECT_EQ(Stored(), c.stored);
  }
}

// A note numbered explicitly does not move the sequence, so the numbers it later
// gives are taken already; adds without a number must still make new notes.
TEST_F(InboxTest, AddWithoutNumberNeverReplacesAnExplicitlyNumberedNote) {
  // The first two bodies take numbers 1 and 2 while the sequence still stands at its start. The
  // third add then draws 1 and 2, finds both taken and gets 3, and the fourth gets 4.
  for (const char* body : {R"({"id":1,"item":"first"})", R"({"id":2,"item":"second"})",
                           R"({"item":"third"})", R"({"item":"fourth"})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Call("POST", "/api/v1/inbox/", body).status, 200);
  }
  EXPECT_EQ(Stored(), "1:first, 2:second, 3:third, 4:fourth");
  HttpResponse listed = Call("GET", "/api/v1/inbox/");
  for (const char* text : {"first", "second", "third", "fourth"})
    EXPECT_NE(listed.body.find(text), std::string::npos) << text;
}

struct ListCase {
  const char* name;
  const char* seed;
  const char* reply;
};

TEST_F(InboxTest, ListWritesEachNote) {
  const ListCase cases[] = {
      {"empty inbox", "", "[]\n"},
      {"one note", "INSERT INTO inboxes VALUES (4, 'x')", "[{\"id\":4,\"item\":\"x\"}]\n"},
      {"negative number", "INSERT INTO inboxes VALUES (-3, 'x')", "[{\"id\":-3,\"item\":\"x\"}]\n"},
      {"number 0 written too", "INSERT INTO inboxes VALUES (0, 'x')",
       "[{\"id\":0,\"item\":\"x\"}]\n"},
      {"empty text still written", "INSERT INTO inboxes VALUES (2, '')",
       "[{\"id\":2,\"item\":\"\"}]\n"},
      {"HTML-safe escapes", "INSERT INTO inboxes VALUES (1, '<b>&\"')",
       "[{\"id\":1,\"item\":\"\\u003cb\\u003e\\u0026\\\"\"}]\n"},
      {"control characters, backslash and line separators escaped, other text kept",
       "INSERT INTO inboxes VALUES (1, E'a\\\\b\\n\\t\\x01' || chr(8232) || chr(8233) || 'é€😀')",
       "[{\"id\":1,\"item\":\"a\\\\b\\n\\t\\u0001\\u2028\\u2029é€😀\"}]\n"},
      {"several notes in number order",
       "INSERT INTO inboxes VALUES (3, 'c'), (1, 'a'), (0, ''), (2, '\"'), (-5, 'm')",
       "[{\"id\":-5,\"item\":\"m\"},{\"id\":0,\"item\":\"\"},{\"id\":1,\"item\":\"a\"},"
       "{\"id\":2,\"item\":\"\\\"\"},{\"id\":3,\"item\":\"c\"}]\n"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.seed);
    HttpResponse reply = Call("GET", "/api/v1/inbox/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.reply);
  }
}

struct OrderCase {
  const char* name;
  const char* change;  // sent to the inbox after notes 1 to 4 were added
  const char* ids;     // the numbers as listed
};

// The list is in number order whatever was written last: PostgreSQL keeps a row whose text
// was replaced at the end of the table, and deleted rows leave room that new rows fill.
TEST_F(InboxTest, ListIsInNumberOrderAfterChanges) {
  const OrderCase cases[] = {
      {"a text replaced", R"({"id":2,"item":"again"})", "1 2 3 4"},
      {"a note added under a high number", R"({"id":100,"item":"far"})", "1 2 3 4 100"},
      {"a note added under a low number", R"({"id":-7,"item":"low"})", "-7 1 2 3 4"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the numbering, so the four notes added next get 1 to 4, the numbers the cases count
    // on.
    Reset("");
    for (const char* note : {"a", "b", "c", "d"})
      ASSERT_EQ(Call("POST", "/api/v1/inbox/", std::string(R"({"item":")") + note + "\"}").status,
                200);
    // Replacing the first note's text moves its row behind the others. A list in table order would
    // then begin with 2, so even the case that only adds a high number tests the sorting.
    ASSERT_EQ(Call("POST", "/api/v1/inbox/", R"({"id":1,"item":"first again"})").status, 200);
    ASSERT_EQ(Call("POST", "/api/v1/inbox/", c.change).status, 200);
    HttpResponse reply = Call("GET", "/api/v1/inbox/");
    EXPECT_EQ(reply.status, 200);
    std::string ids;
    // Collects the numbers in the order they appear in the body. The searched text is five
    // characters long, so the number starts at at + 5, and stoi stops at the comma after it. None
    // of the note texts used here contains the searched text.
    for (std::size_t at = reply.body.find("\"id\":"); at != std::string::npos;
         at = reply.body.find("\"id\":", at + 1)) {
      if (!ids.empty()) ids += " ";
      ids += std::to_string(std::stoi(reply.body.substr(at + 5)));
    }
    EXPECT_EQ(ids, c.ids) << reply.body;
  }
}

// The list as the JSON writer gives it for the notes read whole, in number order.
std::string ListOfTable(const test_support::TestDatabase& db) {
  // Builds the expected list from one complete query and the JSON writer, as a reference for the
  // reply that the server sends. Both columns are dereferenced unchecked, so the table must hold
  // no NULL text when this is called.
  std::vector<kovoapi::InboxItem> notes;
  for (const auto& row : db.query(kNotesQuery))
    notes.push_back({std::stoi(*row.at(0)), *row.at(1)});
  return kovoapi::ToJson(notes) + "\n";
}

// Notes enough for a list of many pieces, with texts that need escapes.
constexpr const char* kManyNotes =
    "INSERT INTO inboxes SELECT g, 'note ' || g || E' <&>\"\\\\\\n' || chr(8232) "
    "FROM generate_series(1, 20000) AS g";

TEST_F(InboxTest, LongListIsWholeAndFramedByItsLength) {
  db.exec(kManyNotes);
  const std::string expected = ListOfTable(db);
  // Makes sure that the list spans more than ten pieces. With a shorter one the test would pass
  // without crossing the joins between pieces, where a note could be lost or cut.
  ASSERT_GT(expected.size(), 10 * kovoapi::BodyPieces::kPieceSize);
  HttpResponse reply = Call("GET", "/api/v1/inbox/");
  EXPECT_EQ(reply.status, 200);
  ASSERT_NE(reply.header("Content-Length"), nullptr);
  EXPECT_EQ(*reply.header("Content-Length"), std::to_string(expected.size()));
  // Compares inside EXPECT_TRUE, so a failure prints the two sizes and not both bodies in full.
  EXPECT_TRUE(reply.body == expected)
      << reply.body.size() << " bytes, " << expected.size() << " expected";
}

struct BrokenListCase {
  const char* name;
  const char* view;    // stands for the table where the list reads it
  bool endConnection;  // the test ends the database connection while the view waits
};

// A list that fails after part of its notes were read is answered as a failure, never
// as a part of the list; the next list is whole again.
TEST_F(InboxTest, ListThatFailsHalfwayIsAnsweredAsAFailure) {
  db.exec(kManyNotes);
  // Read while inboxes is still the real table, since the views made below would fail or sleep
  // here too.
  const std::string whole = ListOfTable(db);
  // Frees the name, so that a view called inboxes can stand in for the table when the server runs
  // its query.
  db.exec("ALTER TABLE inboxes RENAME TO inbox_notes");
  // Both views behave like the table except at note 10000 of 20,000. The division uses id - id and
  // not a plain 0, because PostgreSQL may work out a constant expression while planning, and the
  // statement would then fail before any row was read. The second view sleeps for 60 seconds at
  // that note, which leaves time to end the connection.
  const BrokenListCase cases[] = {
      {"the statement fails",
       "CREATE VIEW inboxes AS SELECT id, CASE WHEN id = 10000 THEN (1 / (id - id))::text "
       "ELSE item END AS item FROM inbox_notes",
       false},
      {"the connection is lost",
       "CREATE VIEW inboxes AS SELECT id, CASE WHEN id = 10000 THEN item || pg_sleep(60)::text "
       "ELSE item END AS item FROM inbox_notes",
       true},
  };
  for (const BrokenListCase& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec(c.view);
    std::optional<HttpResponse> reply;
    {
      // The request runs in its own thread because this one has to end the connection while the
      // list is waiting. The jthread joins at the end of the block, so reply is not read before it
      // is written.
      std::jthread list([&] { reply = Call("GET", "/api/v1/inbox/"); });
      if (c.endConnection) {
        // The view waits at the note in the middle, the notes before it sent.
        Rows ended;
        // Tries up to 3000 times, 10 ms apart, which is about 30 seconds and well inside the 60
        // that the view sleeps. The backend is found by its wait event and by the start of its
        // statement, so a change to the server's list query has to be made in this pattern too.
        for (int i = 0; i < 3000 && ended.empty(); ++i) {
          ended = db.query(
              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
              "WHERE wait_event = 'PgSleep' AND query LIKE 'SELECT * FROM inboxes%'");
          if (ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One row holding "t" means that exactly one backend was found and signalled.
        EXPECT_EQ(ended, (Rows{{"t"}}));
      }
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "\"Could not get inbox items\"\n");
    // The next case creates a view of the same name, and the table gets its name back only once
    // the view is gone.
    db.exec("DROP VIEW inboxes");
  }
  db.exec("ALTER TABLE inbox_notes RENAME TO inboxes");
  // Also shows that the server can list again after one of its database connections was cut.
  HttpResponse after = Call("GET", "/api/v1/inbox/");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == whole) << after.body.size() << " bytes";
}

struct DeleteCase {
  const char* number;  // the path text after /api/v1/inbox/
  int status;
  const char* stored;
};

TEST_F(InboxTest, DeleteByNumber) {
  // In number order, as Stored gives it, and not in the order of the insert below.
  constexpr const char* kAll = "-1:minus, 1:one, 7:seven, 2147483647:max";
  // The number is a decimal with at most one sign and any leading zeros, and it must fit in 32
  // bits. A number that no note has, such as 8, is answered 200 and changes nothing. %20 is
  // decoded to a space before parsing, and a space on either side is refused.
  const DeleteCase cases[] = {
      {"7", 200, "-1:minus, 1:one, 2147483647:max"},
      {"+7", 200, "-1:minus, 1:one, 2147483647:max"},
      {"007", 200, "-1:minus, 1:one, 2147483647:max"},
      {"-1", 200, "1:one, 7:seven, 2147483647:max"},
      {"2147483647", 200, "-1:minus, 1:one, 7:seven"},
      {"0", 200, kAll},
      {"8", 200, kAll},
      {"abc", 400, kAll},
      {"2147483648", 400, kAll},
      {"-2147483649", 400, kAll},
      {"7.0", 400, kAll},
      {"0x7", 400, kAll},
      {"1_0", 400, kAll},
      {"%207", 400, kAll},
      {"7%20", 400, kAll},
      {"+-7", 400, kAll},
      {"-", 400, kAll},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.number);
    // Seeds again for each case, since an accepted delete removes a note that later cases expect
    // to find.
    Reset(
        "INSERT INTO inboxes VALUES (7, 'seven'), (-1, 'minus'), (2147483647, 'max'), (1, 'one')");
    HttpResponse reply = Call("DELETE", std::string("/api/v1/inbox/") + c.number);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, kNull);
    } else {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
    }
    EXPECT_EQ(Stored(), c.stored);
  }
}

// The parser's message quotes the refused text.
TEST_F(InboxTest, DeleteRefusalNamesTheText) {
  for (const char* number : {"abc", "2147483648"}) {
    HttpResponse reply = Call("DELETE", std::string("/api/v1/inbox/") + number);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(number), std::string::npos) << reply.body;
  }
}

struct NumberingCase {
  const char* name;
  const char* seed;
  int status;
  const char* cause;   // in the answer to a refused add; null on success
  const char* stored;  // the notes other than those the seed calls taken
};

// The numbering may give taken numbers for a long run, or (a default changed by hand)
// for ever: the add passes over the run, but gives up on the endless one.
TEST_F(InboxTest, AddWithoutNumberDrawsForAWhileThenNamesTheCause) {
  // The first seed takes 1 to 300 without moving the sequence, so the add has to draw 301 times
  // before a number is free. In the second the default gives 4 each time, and drawing can never
  // succeed. That case has to stay last, because Reset empties the table but does not put the
  // column's default back.
  const NumberingCase cases[] = {
      {"a long run of taken numbers",
       "INSERT INTO inboxes SELECT g, 'taken' FROM generate_series(1, 300) g", 200, nullptr,
       "301:x"},
      {"a default that gives one taken number",
       "INSERT INTO inboxes VALUES (4, 'four'); ALTER TABLE inboxes ALTER COLUMN id SET DEFAULT 4",
       500, "could not number the inbox item", "4:four"},
  };
  for (const NumberingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.seed);
    test_support::LogCapture log;
    HttpResponse reply = Call("POST", "/api/v1/inbox/", R"({"item":"x"})");
    EXPECT_EQ(reply.status, c.status);
    if (c.cause != nullptr) {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
      // The cause is looked for inside the reply, which leaves the wording around it open.
      EXPECT_NE(reply.body.find(c.cause), std::string::npos) << reply.body;
      EXPECT_TRUE(test_support::Contains(log.messages(), "Error writing inbox item to database."));
    }
    // Leaves out the 300 seeded rows, so that only the new note, or the one that blocked it, is
    // compared.
    EXPECT_EQ(Notes(db.query("SELECT id, item FROM inboxes WHERE item <> 'taken' ORDER BY id")),
              c.stored);
  }
}

TEST_F(InboxTest, ConcurrentAddsWithoutNumberMakeDistinctNotes) {
  // Explicit numbers in the sequence's way make the adds draw again while others run.
  db.exec("INSERT INTO inboxes VALUES (2, 'two'), (3, 'three'), (10, 'ten'), (50, 'fifty')");
  constexpr int kAdds = 200;
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed.
  std::vector<int> statuses(kAdds);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kAdds; ++i) {
      // i is captured by value because the loop changes it while the threads run. The vector is
      // destroyed at the end of the block, which joins all the threads before their statuses are
      // counted.
      clients.emplace_back([this, i, &statuses] {
        statuses[i] =
            Call("POST", "/api/v1/inbox/", "{\"item\":\"note " + std::to_string(i) + "\"}").status;
      });
    }
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kAdds);
  // An add that replaced another's note would lower the row count, even though both requests were
  // answered 200.
  Rows counts = db.query(
      "SELECT count(*), count(DISTINCT id), count(DISTINCT item) FROM inboxes "
      "WHERE item LIKE 'note %'");
  EXPECT_EQ(counts.at(0), (test_support::Row{"200", "200", "200"}));
  // The notes with explicit numbers must keep their texts, although the sequence runs into each of
  // those numbers.
  EXPECT_EQ(
      Notes(db.query("SELECT id, item FROM inboxes WHERE item NOT LIKE 'note %' ORDER BY id")),
      "2:two, 3:three, 10:ten, 50:fifty");
}

using InboxOutageTest = test_support::OutageServerTest;

TEST_F(InboxOutageTest, StoreFailuresAnswer500AndServingResumes) {
  // Becomes note 1, which the delete during the outage and the checks after it refer to.
  ASSERT_EQ(Call("POST", "/api/v1/inbox/", R"({"item":"before"})").status, 200);

  // Only the database stops. The HTTP server runs on and has to answer each request below.
  cluster.stop();
  {
    test_support::LogCapture log;
    HttpResponse added = Call("POST", "/api/v1/inbox/", R"({"item":"lost"})");
    EXPECT_EQ(added.status, 500);
    EXPECT_TRUE(IsJsonText(added)) << added.body;
    HttpResponse deleted = Call("DELETE", "/api/v1/inbox/1");
    EXPECT_EQ(deleted.status, 500);
    EXPECT_TRUE(IsJsonText(deleted)) << deleted.body;
    HttpResponse listed = Call("GET", "/api/v1/inbox/");
    EXPECT_EQ(listed.status, 500);
    EXPECT_EQ(listed.body, "\"Could not get inbox items\"\n");
    std::vector<std::string> messages = log.messages();
    for (const char* line :
         {"Error writing inbox item to database.", "Error deleting inbox item from database."})
      EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  }

  cluster.start();
  HttpResponse listed = Call("GET", "/api/v1/inbox/");
  EXPECT_EQ(listed.status, 200);
  // The list is whole again without a restart of the server. It also shows that neither the add
  // nor the delete sent during the outage took effect later.
  EXPECT_EQ(listed.body, "[{\"id\":1,\"item\":\"before\"}]\n");
  EXPECT_EQ(Call("POST", "/api/v1/inbox/", R"({"item":"after"})").status, 200);
  EXPECT_EQ(Call("DELETE", "/api/v1/inbox/1").status, 200);
  // Reads the text only, so the test does not depend on the number the new note was given.
  Rows items = cluster.query("SELECT item FROM inboxes");
  EXPECT_EQ(items, (Rows{{"after"}}));
}

TEST_F(InboxTest, RefusedRequestIsStillLogged) {
  test_support::LogCapture log;
  ASSERT_EQ(Call("POST", "/api/v1/inbox/?from=test", R"({"item":""})").status, 422);
  std::vector<std::string> messages = log.messages();
  // Exactly one message for the request. This must be an ASSERT, because the next check reads
  // messages[0].
  ASSERT_EQ(messages.size(), 1u);
  // The line starts with the method, the target with its query, and the name AddInboxItem. What
  // follows is left unchecked.
  EXPECT_TRUE(messages[0].starts_with("POST /api/v1/inbox/?from=test AddInboxItem "))
      << messages[0];
}

}  // namespace
