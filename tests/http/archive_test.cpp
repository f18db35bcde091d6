/*
 * Tests the export and import routes over HTTP, against a running server and its database. Rows
 * are put in the tables with plain SQL, so that forms no request would write are covered too, and
 * whole answers are then compared with exact JSON and Markdown. The central path is a round trip:
 * fill the tables, export, empty them, import, and read the same answers back. Around it stand
 * tests of how an export travels over the connection, of archives refused without storing a part
 * of them, and of the larger body that import accepts.
 */
#include "kovoapi/api_archive.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace {

using test_support::HttpConnection;
using test_support::HttpResponse;
using test_support::IsJsonText;

// 256 MiB. The bound on an import's body is computed from this budget, and the last test expects
// it to be 32 MiB, so a change here has to be carried over to that number.
constexpr std::size_t kBudget = 256u << 20;

class ArchiveTest : public test_support::ServerTest {
 protected:
  void Configure(app::Settings& settings) override { settings.requestBudget = kBudget; }

  void Empty() {
    // The export cases call this before storing their rows, since what an earlier case left would
    // show up in the next document. The round trip calls it between export and import, where the
    // stored keys would otherwise be refused as conflicts.
    db.exec(
        "TRUNCATE journals, plan_days, plan_weeks, plan_months, tracking_items, "
        "tracking_categories, inboxes");
  }

  // Rows of every kind, some of them as no write route would store them: lists NULL, JSON
  // null or [], an empty tracked value, a note numbered 0, texts that look like markup.
  void Fill() {
    // The \n is a real line break by the time the database sees it, so the first text has two
    // lines. The row of 2019 has JSON null in its lists and an empty text, which leaves nothing of
    // it to show in Markdown. The row of 9999 stretches the span of dates an export has to cross.
    db.exec(
        "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
        "VALUES ('2024-02-06', '[\"sun\", \"tea\"]', NULL, '[]', 'null', 'Line one\nline *two*'),"
        "       ('2019-12-31', 'null', 'null', 'null', 'null', ''),"
        "       ('9999-12-31', NULL, NULL, NULL, NULL, 'the last day')");
    db.exec(
        "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
        "VALUES ('2024-02-06', '[\"# run\"]', NULL, NULL, NULL, NULL, '[\"1. call <Ann>\"]'),"
        "       ('2024-06-01', '[\"swim\"]', '[]', '[]', '[]', '[]', '[]')");
    db.exec(
        "INSERT INTO plan_weeks (date, items) "
        "VALUES ('2024-02-05', '[{\"item\": \"read\", \"numTodo\": 3, \"numDone\": 1}]')");
    // The empty value is still a record: it has to come back from an export as an empty text, not
    // vanish as an empty list does.
    db.exec(
        "INSERT INTO tracking_items (date, type, value) "
        "VALUES ('2024-02-06 00:00:00+00', 'sleep', '7'), ('2024-02-06 00:00:00+00', 'mood', "
        "'good'), ('2024-06-01 00:00:00+00', 'mood', '')");
    db.exec(
        "INSERT INTO tracking_categories (name, type, items) "
        "VALUES ('mood', 'scale', '[\"good\", \"bad\"]'), ('sleep', 'hours', NULL)");
    // Twelve is the highest number stored. The round trip expects the next new note to be 13, and
    // the conflict test sends a note 12 again, so both rely on this row.
    db.exec("INSERT INTO inboxes (id, item) VALUES (12, 'buy milk & bread'), (0, 'zero')");
  }

  // What every read route answers about the records Fill writes. The entity tags may differ
  // after an import: a list stored as NULL or [] is written back as null, which reads the same.
  std::map<std::string, std::string> ReadEverything() {
    std::vector<std::string> targets = {"/api/v1/inbox/", "/api/v1/tracking/categories",
                                        "/api/v1/days?from=2024-01-01&to=2024-12-31"};
    // These are the dates Fill uses, asked on four routes each, which with the three targets above
    // makes 23. Records that are not stored are compared as well: 2024-02-05 has a week plan but
    // no journal entry, and must still answer 200. A new date in Fill belongs in this list too.
    for (const char* date : {"2019-12-31", "2024-02-05", "2024-02-06", "2024-06-01", "9999-12-31"})
      for (const char* route :
           {"journal/entry/", "plan/day/entry/", "plan/week/entry/", "tracking/entry/"})
        targets.push_back(std::string("/api/v1/") + route + date);
    std::map<std::string, std::string> answers;
    for (const std::string& target : targets) {
      HttpResponse reply = Call("GET", target);
      // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so do
      // not compile in a function that returns one.
      EXPECT_EQ(reply.status, 200) << target;
      answers[target] = reply.body;
    }
    return answers;
  }

  std::size_t Count(const std::string& table) {
    // The name is joined into the SQL as it stands, so pass a table name written in the test. A
    // count(*) gives one row whose value is not NULL, which is why it can be read without a check.
    return std::stoul(db.query("SELECT count(*) FROM " + table).at(0).at(0).value());
  }
};

struct ExportCase {
  const char* name;
  const char* rows;  // the statements that store the records
  // Leaves out the line break that ends the answer, which the test adds. The Markdown text below
  // is complete as written.
  const char* json;
  const char* markdown;
};

TEST_F(ArchiveTest, ExportWritesEveryRecordInBothForms) {
  const ExportCase cases[] = {
      {"nothing stored", "",
       R"({"version":1,"journal":[],"day_plans":[],"week_plans":[],"tracking":[],)"
       R"("tracking_categories":[],"inbox":[]})",
       "# Planner\n\n"},
      {"each kind in date order, the notes by number",
       "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
       "VALUES ('2024-02-07', NULL, NULL, NULL, NULL, 'later'), "
       "('2024-02-06', '[\"sun\"]', NULL, NULL, '[\"sleep\"]', 'first\nsecond'); "
       "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
       "VALUES ('2024-02-06', '[\"run\"]', NULL, NULL, NULL, NULL, NULL); "
       "INSERT INTO plan_weeks (date, items) VALUES ('2024-02-05', "
       "'[{\"item\": \"read\", \"numTodo\": 3, \"numDone\": 1}]'); "
       "INSERT INTO tracking_items (date, type, value) VALUES "
       "('2024-02-07 00:00:00+00', 'mood', 'ok'), ('2024-02-06 00:00:00+00', 'sleep', '7'), "
       "('2024-02-06 00:00:00+00', 'mood', 'good'); "
       "INSERT INTO tracking_categories (name, type, items) VALUES ('mood', 'scale', "
       "'[\"good\"]'); "
       "INSERT INTO inboxes (id, item) VALUES (9, 'nine'), (2, 'two')",
       R"({"version":1,)"
       R"("journal":[{"date":"2024-02-06","thankful":["sun"],"do_better":["sleep"],)"
       R"("journal":"first\nsecond"},{"date":"2024-02-07","journal":"later"}],)"
       R"("day_plans":[{"date":"2024-02-06","morning":["run"]}],)"
       R"("week_plans":[{"date":"2024-02-05","items":[{"item":"read","numTodo":3,"numDone":1}]}],)"
       R"("tracking":[{"date":"2024-02-06","items":[{"date":"2024-02-06","type":"mood",)"
       R"("value":"good"},{"date":"2024-02-06","type":"sleep","value":"7"}]},)"
       R"({"date":"2024-02-07","items":[{"date":"2024-02-07","type":"mood","value":"ok"}]}],)"
       R"("tracking_categories":[{"type":"scale","name":"mood","items":["good"]}],)"
       R"("inbox":[{"id":2,"item":"two"},{"id":9,"item":"nine"}]})",
       "# Planner\n\n"
       "## 2024-02-06\n\n"
       "### Journal\n\nThankful for:\n\n- sun\n\nDo better:\n\n- sleep\n\nfirst  \nsecond\n\n"
       "### Plan\n\nMorning:\n\n- run\n\n"
       "### Tracking\n\n- mood: good\n- sleep: 7\n\n"
       "## 2024-02-07\n\n"
       "### Journal\n\nlater\n\n"
       "### Tracking\n\n- mood: ok\n\n"
       "# Weeks\n\n## Week of 2024-02-05\n\n- read (1 of 3 done)\n\n"
       "# Inbox\n\n- 2: two\n- 9: nine\n\n"},
      {"dates far apart and at the ends of the calendar",
       "INSERT INTO journals (date, journal) VALUES ('9999-12-31', 'last'), "
       "('0001-01-01 BC', 'first'), ('2024-01-01', 'between')",
       R"({"version":1,"journal":[{"date":"0000-01-01","journal":"first"},)"
       R"({"date":"2024-01-01","journal":"between"},{"date":"9999-12-31","journal":"last"}],)"
       R"("day_plans":[],"week_plans":[],"tracking":[],"tracking_categories":[],"inbox":[]})",
       "# Planner\n\n## 0000-01-01\n\n### Journal\n\nfirst\n\n"
       "## 2024-01-01\n\n### Journal\n\nbetween\n\n## 9999-12-31\n\n### Journal\n\nlast\n\n"},
      {"records saved empty are in the document and not in the reading",
       "INSERT INTO journals (date, thankful, journal) VALUES ('2024-02-06', '[]', ''); "
       "INSERT INTO tracking_items (date, type, value) VALUES ('2024-02-06 00:00:00+00', "
       "'mood', '')",
       R"({"version":1,"journal":[{"date":"2024-02-06"}],"day_plans":[],"week_plans":[],)"
       R"("tracking":[{"date":"2024-02-06","items":[{"date":"2024-02-06","type":"mood",)"
       R"("value":""}]}],"tracking_categories":[],"inbox":[]})",
       "# Planner\n\n## 2024-02-06\n\n### Tracking\n\n- mood: \n\n"},
      {"texts that look like markup",
       "INSERT INTO journals (date, journal) VALUES ('2024-02-06', "
       "'# not a heading\n- nor a list\n1. nor this <b>*bold*</b> & [link](x)'); "
       "INSERT INTO inboxes (id, item) VALUES (1, 'a\nb')",
       R"({"version":1,"journal":[{"date":"2024-02-06","journal":"# not a heading\n- nor a )"
       R"j(list\n1. nor this \u003cb\u003e*bold*\u003c/b\u003e \u0026 [link](x)"}],)j"
       R"("day_plans":[],"week_plans":[],"tracking":[],"tracking_categories":[],)"
       R"("inbox":[{"id":1,"item":"a\nb"}]})",
       "# Planner\n\n## 2024-02-06\n\n### Journal\n\n"
       "\\# not a heading  \n\\- nor a list  \n1\\. nor this \\<b\\>\\*bold\\*\\</b\\> \\& "
       "\\[link\\](x)\n\n# Inbox\n\n- 1: a  \n  b\n\n"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    Empty();
    // The first case has no statements to run, so the call is left out for it.
    if (*c.rows != '\0') db.exec(c.rows);
    HttpResponse json = Call("GET", "/api/v1/export");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body, std::string(c.json) + "\n");
    HttpResponse markdown = Call("GET", "/api/v1/export?format=markdown");
    EXPECT_EQ(markdown.status, 200);
    EXPECT_EQ(markdown.body, c.markdown);
  }
}

TEST_F(ArchiveTest, ExportIsADownloadOfItsForm) {
  struct Case {
    const char* query;
    const char* type;
    const char* disposition;
  };
  // A request that names no format gets the JSON form, with the same headers as one that asks for
  // it.
  const Case cases[] = {
      {"", "application/json; charset=UTF-8", "attachment; filename=\"planner.json\""},
      {"?format=json", "application/json; charset=UTF-8", "attachment; filename=\"planner.json\""},
      {"?format=markdown", "text/markdown; charset=UTF-8", "attachment; filename=\"planner.md\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse reply = Call("GET", std::string("/api/v1/export") + c.query);
    EXPECT_EQ(reply.status, 200);
    // The header is looked up as a pointer that is null when it is absent, so the test has to stop
    // here before the next line dereferences it.
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), c.type);
    ASSERT_NE(reply.header("Content-Disposition"), nullptr);
    EXPECT_EQ(*reply.header("Content-Disposition"), c.disposition);
  }
  // An unknown format, an empty one, an unknown parameter and a repeated one are each refused. The
  // repeated one fails even though both values are valid and equal.
  for (const char* query : {"?format=xml", "?format=", "?form=json", "?format=json&format=json"}) {
    SCOPED_TRACE(query);
    HttpResponse reply = Call("GET", std::string("/api/v1/export") + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
  }
}

struct SentCase {
  const char* name;
  // The request is spelled out in full, because the protocol version in it decides how the end of
  // the answer is marked.
  const char* request;
  bool chunked;  // Transfer-Encoding: chunked, else the connection closes after the document
};

TEST_F(ArchiveTest, AnExportIsSentAPartAtATimeAndArrivesWhole) {
  Fill();
  // Spans far apart, so that the document is written in several parts.
  const std::string whole = Call("GET", "/api/v1/export?format=markdown").body;
  // The reading starts at 2024-02-06 although Fill stores a journal of 2019-12-31, since that one
  // is empty and is left out. Together with the next check this shows that the reference text
  // reaches from the first date to the last before the cases are compared with it.
  ASSERT_TRUE(whole.starts_with("# Planner\n\n## 2024-02-06")) << whole;
  ASSERT_NE(whole.find("## 9999-12-31"), std::string::npos) << whole;
  const SentCase cases[] = {
      {"in chunks", "GET /api/v1/export?format=markdown HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"to HTTP/1.0, up to the connection's end",
       "GET /api/v1/export?format=markdown HTTP/1.0\r\n\r\n", false},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(server->port());
    ASSERT_TRUE(connection.SendRaw(c.request));
    auto res = connection.ReadResponse();
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    // Neither form may announce a length. HTTP/1.1 marks the end with the last chunk and HTTP/1.0
    // with the closing of the connection.
    EXPECT_EQ(res->header("Content-Length"), nullptr);
    const std::string* encoding = res->header("Transfer-Encoding");
    EXPECT_EQ(encoding != nullptr && *encoding == "chunked", c.chunked);
    ASSERT_NE(res->header("Content-Disposition"), nullptr);
    EXPECT_EQ(*res->header("Content-Disposition"), "attachment; filename=\"planner.md\"");
    EXPECT_EQ(res->body, whole);
    if (!c.chunked) {
      EXPECT_TRUE(connection.WaitForClose());
      continue;
    }
    // The connection goes on with nothing of the answer left over.
    ASSERT_TRUE(connection.SendRaw("GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Bytes left over from the export would be read as the start of this answer, so a clean 200
    // shows that the chunked body ended where it should.
    auto next = connection.ReadResponse();
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(ArchiveTest, AnExportImportedIntoAnEmptyDatabaseReadsBackTheSame) {
  Fill();
  const std::map<std::string, std::string> before = ReadEverything();
  HttpResponse exported = Call("GET", "/api/v1/export");
  ASSERT_EQ(exported.status, 200);
  // Both forms are taken before the tables are emptied, so that the exports made after the import
  // have something to be compared with.
  HttpResponse markdown = Call("GET", "/api/v1/export?format=markdown");
  Empty();
  HttpResponse imported = Call("POST", "/api/v1/import", exported.body);
  EXPECT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.body, "null\n");
  const std::map<std::string, std::string> after = ReadEverything();
  for (const auto& [target, answer] : before) EXPECT_EQ(after.at(target), answer) << target;
  // The export is identical byte for byte even though NULL, JSON null and [] do not survive as
  // such, because the three are left out of the document alike.
  EXPECT_EQ(Call("GET", "/api/v1/export").body, exported.body);
  EXPECT_EQ(Call("GET", "/api/v1/export?format=markdown").body, markdown.body);
  // A note added without a number takes one that no imported note has.
  HttpResponse added = Call("POST", "/api/v1/inbox/", R"({"item":"new"})");
  EXPECT_EQ(added.status, 200);
  ASSERT_NE(added.header("Location"), nullptr);
  // The highest imported number is 12, so the next is 13. Imported notes bring their own numbers,
  // and the numbering of new notes has to move past them or a later note would collide.
  EXPECT_EQ(*added.header("Location"), "/api/v1/inbox/13");
}

TEST_F(ArchiveTest, AnImportOverStoredKeysIsRefusedWholeNamingThem) {
  Fill();
  // Three keys are already stored: the journal of 2024-02-06, the tracked mood of 2024-06-01 and
  // note 12. They are mixed with new records, which must not be stored either.
  const std::string archive =
      R"({"version":1,"journal":[{"date":"2024-02-06","journal":"again"},)"
      R"({"date":"2024-02-08","journal":"new"}],"day_plans":[{"date":"2024-03-01"}],)"
      R"("tracking":[{"date":"2024-06-01","items":[{"date":"2024-06-01","type":"mood","value":"x"}]}],)"
      R"("tracking_categories":[{"type":"t","name":"new"}],)"
      R"("inbox":[{"id":12,"item":"again"},{"id":13,"item":"new"}]})";
  const std::map<std::string, std::string> before = ReadEverything();
  HttpResponse reply = Call("POST", "/api/v1/import", archive);
  EXPECT_EQ(reply.status, 409);
  EXPECT_TRUE(IsJsonText(reply)) << reply.body;
  // The conflicts are listed by kind and key in the order of the archive's lists. The check after
  // it makes sure that a new key is not named among them.
  EXPECT_NE(reply.body.find("journal 2024-02-06, tracking 2024-06-01, inbox 12"), std::string::npos)
      << reply.body;
  EXPECT_EQ(reply.body.find("2024-02-08"), std::string::npos) << reply.body;
  EXPECT_EQ(ReadEverything(), before);
  // The counts are those of Fill. They also catch a row that a read may not tell from a missing
  // one, such as the day plan of 2024-03-01, which holds nothing but its date.
  EXPECT_EQ(Count("journals"), 3u);
  EXPECT_EQ(Count("plan_days"), 2u);
  EXPECT_EQ(Count("tracking_categories"), 2u);
  EXPECT_EQ(Count("inboxes"), 2u);
}

TEST_F(ArchiveTest, AStoredCategoryOfTheSameNameStaysAsItIs) {
  db.exec("INSERT INTO tracking_categories (name, type, items) VALUES ('mood', 'scale', NULL)");
  // A category already stored is no conflict, unlike a stored date or note number. The archive
  // gives mood the type other, yet the stored scale stays, and sleep is added beside it.
  HttpResponse reply = Call(
      "POST", "/api/v1/import",
      R"({"version":1,"tracking_categories":[{"type":"other","name":"mood"},{"type":"hours","name":"sleep"}]})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Call("GET", "/api/v1/tracking/categories").body,
            R"({"categories":[{"type":"scale","name":"mood"},{"type":"hours","name":"sleep"}]})"
            "\n");
}

TEST_F(ArchiveTest, RefusesAnArchiveItCannotTakeAndStoresNothingOfIt) {
  // A missing version is answered with 422 and the other cases with 400. Two cases put a good note
  // beside the fault, so that storing records before the whole archive is checked would leave a
  // row. 2023-02-29 has the form of a date but 2023 is no leap year. A category named twice within
  // one archive is refused, although one that is already stored is not.
  const test_support::RefusalCase cases[] = {
      {"no JSON", "{", 400, nullptr, nullptr},
      {"not an object", "[]", 400, nullptr, nullptr},
      {"a list of the wrong kind", R"({"version":1,"journal":{}})", 400, nullptr, "journal"},
      {"an unknown key", R"({"version":1,"notes":[]})", 400, nullptr, "notes"},
      {"no version", R"({"journal":[]})", 422, nullptr, "version"},
      {"another version", R"({"version":2,"inbox":[{"id":1,"item":"x"}]})", 400, nullptr,
       "version 2"},
      {"a date that names no day",
       R"({"version":1,"inbox":[{"id":1,"item":"x"}],"journal":[{"date":"2023-02-29"}]})", 400,
       nullptr, "2023-02-29"},
      {"a record without its date", R"({"version":1,"day_plans":[{"morning":["x"]}]})", 400,
       nullptr, "calendar date"},
      {"one date twice",
       R"({"version":1,"week_plans":[{"date":"2024-02-05"},{"date":"2024-02-05"}]})", 400, nullptr,
       "2024-02-05"},
      {"one number twice", R"({"version":1,"inbox":[{"id":4,"item":"a"},{"id":4,"item":"b"}]})",
       400, nullptr, "numbered 4"},
      {"one value type twice in a day",
       R"({"version":1,"tracking":[{"date":"2024-02-05","items":[{"date":"2024-02-05",)"
       R"("type":"mood","value":"a"},{"date":"2024-02-05","type":"mood","value":"b"}]}]})",
       400, nullptr, "mood"},
      {"one category twice",
       R"({"version":1,"tracking_categories":[{"type":"a","name":"m"},{"type":"b","name":"m"}]})",
       400, nullptr, "\\\"m\\\""},
      {"a text holding U+0000", R"({"version":1,"inbox":[{"id":1,"item":"a\u0000b"}]})", 400,
       nullptr, nullptr},
  };
  for (const test_support::RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ExpectRefusal(Call("POST", "/api/v1/import", c.body), c);
  }
  // The tables are not emptied between the cases, so one look at the end finds a row left by any
  // of them.
  for (const char* table :
       {"journals", "plan_days", "plan_weeks", "tracking_items", "tracking_categories", "inboxes"})
    EXPECT_EQ(Count(table), 0u) << table;
}

TEST_F(ArchiveTest, TakesALargerBodyThanOtherRoutesUpToItsBound) {
  const std::uint64_t limit = kovoapi::ImportBodyLimit(kBudget);
  // An eighth of the budget: 256 MiB gives 32 MiB.
  ASSERT_EQ(limit, 32u << 20);
  // An archive over the other routes' 8 MiB is stored whole.
  const std::string text(9u << 20, 'w');
  const std::string archive =
      R"({"version":1,"journal":[{"date":"2024-02-06","journal":")" + text + "\"}]}";
  HttpResponse stored = Call("POST", "/api/v1/import", archive);
  // The body is cut to 200 characters so that a failure does not print megabytes.
  EXPECT_EQ(stored.status, 200) << stored.body.substr(0, 200);
  // The length is counted in characters. It equals the size in bytes here because the text is
  // plain ASCII, 9437184 times the same letter.
  EXPECT_EQ(db.query("SELECT length(journal) FROM journals").at(0).at(0).value(),
            std::to_string(text.size()));
  // The same body elsewhere, and one over the bound here, are refused before any handler.
  struct Case {
    const char* target;
    std::uint64_t length;
  };
  // A query string does not change the bound of the import route, but a trailing slash makes it
  // another path: there the archive of about 9 MiB is refused although it is well under 32 MiB.
  const Case cases[] = {
      {"/api/v1/journal/entry/", archive.size()},
      {"/api/v1/import", limit + 1},
      {"/api/v1/import?x=1", limit + 1},
      {"/api/v1/import/", archive.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpConnection connection(server->port());
    // Only the head is sent and the body never follows, so the 413 has to be decided from
    // Content-Length alone.
    ASSERT_TRUE(connection.SendRaw(
        std::string("POST ") + c.target +
        " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n"));
    common::Result<HttpResponse> reply = connection.ReadResponse();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->body, "\"request body too large\"\n");
  }
}

}  // namespace
