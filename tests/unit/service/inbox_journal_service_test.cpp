/*
 * Runs the inbox and journal services with the real mapper over a fake store. A test sets the
 * fake's answers, runs a service operation to its end with RunAsync, and then checks both the
 * result and the calls the fake recorded. This covers the way from an API record through the
 * mapping to the store and back to a status code, body and error. The fixture's two services share
 * one fake, so a test that loops over cases has to clear the records it counts.
 */
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "mapping/mapperImpl.hpp"
#include "service/api_inbox_service.hpp"
#include "service/api_journal_service.hpp"
#include "service/datastore/dataStore.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::Error;
using kovoapi::ServiceResult;

// A store that records what the services hand it and answers as told.
class FakeStore : public service::DataStore {
 public:
  // A default Status means success; assigning an Error makes the write fail with that text.
  common::Status writeResult;    // of both writes and the delete
  std::int32_t inboxNumber = 0;  // the number a note written is stored under
  // Each must hold a models::Inbox, because the service passes the rows to the mapper, which
  // refuses other types.
  std::vector<std::any> inboxRows;
  common::Status inboxRead;  // after the rows are handed
  common::Result<service::Versioned> journalRow = service::Versioned(models::Journal{}, "");
  // What the journal write answers when writeResult lets it succeed.
  service::Written journalWritten{true, "0a"};

  // Calls are recorded in the order they come, whether or not the fake then answers with a
  // failure.
  std::vector<models::Inbox> inboxWrites;
  std::vector<std::int32_t> inboxDeletes;
  std::vector<models::Journal> journalWrites;
  std::vector<common::Precondition> journalConditions;
  std::vector<common::TimePoint> journalReads;

  // Recording comes before the outcome is looked at, so a failed write can be checked too. The
  // cast throws if the service hands over a record that was not mapped to the stored model.
  Async<std::int32_t> WriteInboxItem(std::any item) override {
    inboxWrites.push_back(std::any_cast<models::Inbox>(item));
    if (!writeResult) co_return writeResult.error();
    co_return inboxNumber;
  }
  AsyncStatus DeleteInboxItem(std::int32_t id) override {
    inboxDeletes.push_back(id);
    co_return writeResult;
  }
  // All rows go to the sink before the status is returned, so a test can stage a read that fails
  // after some notes were already handed out.
  AsyncStatus GetInboxItems(const RowSink& each) override {
    for (const std::any& row : inboxRows) each(row);
    co_return inboxRead;
  }
  AsyncWrite WriteJournalEntry(std::any entry, common::Precondition condition) override {
    journalWrites.push_back(std::any_cast<models::Journal>(entry));
    journalConditions.push_back(condition);
    if (!writeResult) co_return writeResult.error();
    co_return journalWritten;
  }
  // The answer is copied from the member, so the fake gives the same row again until a test
  // changes it.
  Async<service::Versioned> GetJournalEntryForDate(common::TimePoint date) override {
    journalReads.push_back(date);
    co_return journalRow;
  }

  // Not the inbox's nor the journal's: a call is a fault of the service under test.
  AsyncWrite WritePlanDay(std::any, common::Precondition) override { throw Unused(); }
  Async<service::Versioned> GetPlanDayForDate(common::TimePoint) override { throw Unused(); }
  AsyncWrite WritePlanWeek(std::any, common::Precondition) override { throw Unused(); }
  Async<service::Versioned> GetPlanWeekForDate(common::TimePoint) override { throw Unused(); }
  AsyncStatus WritePlanMonth(std::any) override { throw Unused(); }
  Async<std::any> GetPlanMonthForDate(common::TimePoint) override { throw Unused(); }
  Async<std::any> GetTrackingCategories() override { throw Unused(); }
  Async<service::Versioned> GetTrackingItemsForDate(common::TimePoint) override { throw Unused(); }
  AsyncWrite WriteTrackingItems(common::TimePoint, std::any, common::Precondition) override {
    throw Unused();
  }
  Async<std::vector<std::string>> MissingTables() override { throw Unused(); }
  Async<std::vector<service::DayKinds>> GetDayKinds(common::TimePoint, common::TimePoint) override {
    throw Unused();
  }
  std::optional<common::Error> SearchUnavailable() const override { throw Unused(); }
  Async<std::vector<service::SearchHit>> Search(service::SearchQuery) override { throw Unused(); }
  Async<std::optional<common::TimePoint>> FirstRecordDate(common::TimePoint,
                                                          service::DatedKinds) override {
    throw Unused();
  }
  Async<service::DatedRecords> GetDatedRecords(common::TimePoint, common::TimePoint,
                                               service::DatedKinds) override {
    throw Unused();
  }
  Async<std::vector<service::TakenKey>> ImportRecords(service::ImportedRecords) override {
    throw Unused();
  }

 private:
  // Returns the exception for the stubs to throw. They contain no co_await or co_return, so they
  // are plain functions and throw at the call itself, before anything is awaited.
  static std::logic_error Unused() { return std::logic_error("not an inbox or journal operation"); }
};

// Gives midnight UTC, the time point that the services must derive from a date text.
constexpr common::TimePoint Day(std::chrono::year_month_day d) {
  return common::TimePoint{std::chrono::sys_days{d}};
}

// An empty body or error means that the result must have none. Presence is compared first and the
// texts only when both exist, so an unexpected or missing error is reported without reading an
// empty optional.
void ExpectResult(const ServiceResult& got, int code, std::optional<std::string> body,
                  std::optional<std::string> error) {
  EXPECT_EQ(got.Response.Code, code);
  EXPECT_EQ(got.Response.Body, body);
  EXPECT_EQ(got.Err.has_value(), error.has_value());
  if (got.Err && error) {
    EXPECT_EQ(got.Err->text(), *error);
  }
}

class ServiceTest : public ::testing::Test {
 protected:
  // Declared before the services because members are initialized in order and both constructors
  // use it. The tests keep the concrete type to reach the fake's fields, while the services see
  // only a DataStore.
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<kovoapi::InboxApiServicer> inbox =
      service::NewInboxApiService(store, mapping::NewMapperImpl());
  std::shared_ptr<kovoapi::JournalApiServicer> journal =
      service::NewJournalApiService(store, mapping::NewMapperImpl());
};

// One outcome drives both adding and deleting. The store's own error text reaches the result here,
// unlike in the list test below.
TEST_F(ServiceTest, InboxWritesAnswerTheStoreOutcome) {
  struct Case {
    const char* name;
    common::Status store;
    int code;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"stored", {}, 200, std::nullopt},
      {"store failed", Error("connection lost"), 500, "connection lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->writeResult = c.store;
    // The fake lives through all cases, so records of the case before would make the comparisons
    // below fail.
    store->inboxWrites.clear();
    store->inboxDeletes.clear();
    // Differs from the 0 in the item sent, so a 12 in the answer can only come from the store.
    // When the write fails, the answer must carry no number.
    store->inboxNumber = 12;
    const ServiceResult added = test_support::RunAsync(inbox->AddInboxItem({0, "x"}));
    ExpectResult(added, c.code, std::nullopt, c.error);
    // The number the store gave goes to the answer, which names the note by it.
    EXPECT_EQ(added.Response.Stored, c.error ? std::nullopt : std::optional<std::int32_t>(12));
    EXPECT_EQ(store->inboxWrites, (std::vector<models::Inbox>{{0, "x"}}));
    ExpectResult(test_support::RunAsync(inbox->DeleteInboxItem(-3)), c.code, std::nullopt, c.error);
    // The negative id has to arrive unchanged.
    EXPECT_EQ(store->inboxDeletes, std::vector<std::int32_t>{-3});
  }
}

// Notes leave through the sink while the store is read, so those handed out before a failure are
// not taken back: the last case ends with all three notes and a 500.
TEST_F(ServiceTest, InboxListHandsTheNotesInTheStoreOrder) {
  using Items = std::vector<kovoapi::InboxItem>;
  struct Case {
    const char* name;
    std::vector<std::any> rows;
    common::Status read;
    Items handed;
    int code;
    std::optional<std::string> error;
  };
  // The numbers 2, 0, 1 are in neither rising nor falling order, so a service that sorted them
  // would be noticed.
  const std::vector<std::any> three = {models::Inbox{2, "b"}, models::Inbox{0, "zero"},
                                       models::Inbox{1, "<a>"}};
  const Items mapped = {{2, "b"}, {0, "zero"}, {1, "<a>"}};
  const Case cases[] = {
      {"notes", three, {}, mapped, 200, std::nullopt},
      {"empty inbox", {}, {}, {}, 200, std::nullopt},
      // The store's own text stays in the store's log; the client gets the fixed one.
      {"failed at once", {}, Error("connection lost"), {}, 500, "Could not get inbox items"},
      {"failed after some notes", three, Error("connection lost"), mapped, 500,
       "Could not get inbox items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->inboxRows = c.rows;
    store->inboxRead = c.read;
    // Made anew for each case; the sink below refers to it, and both live until RunAsync has
    // returned.
    Items handed;
    const kovoapi::RecordSink<kovoapi::InboxItem> each = [&](const kovoapi::InboxItem& item) {
      handed.push_back(item);
    };
    // No body is expected even on success, since the sink is the only way the notes come out.
    ExpectResult(test_support::RunAsync(inbox->GetInboxItems(each)), c.code, std::nullopt, c.error);
    EXPECT_EQ(handed, c.handed);
  }
}

TEST_F(ServiceTest, JournalWriteRefusesAnUnreadableDateBeforeTheStore) {
  test_support::LogCapture log;
  // The month and day lack their leading zeros, which is enough for the mapper to refuse the text.
  kovoapi::JournalEntry entry{"2024-2-5", std::vector<std::string>{"a"}, {}, {}, {}, "x"};
  ServiceResult got = test_support::RunAsync(journal->WriteJournalEntry(entry, {}));
  EXPECT_EQ(got.Response.Code, 400);
  // Stops the test when there is no error, because the lines below read it through the optional.
  ASSERT_TRUE(got.Err);
  EXPECT_NE(got.Err->text().find("2024-2-5"), std::string::npos) << got.Err->text();
  EXPECT_TRUE(store->journalWrites.empty());
  // The controller that answers writes the line of the unreadable date.
  EXPECT_EQ(got.Err->kind(), common::ErrorKind::UnreadableDate);
  EXPECT_TRUE(log.messages().empty());
}

// The write happens once in both cases, and the mapped record is the same whether or not the store
// then fails.
TEST_F(ServiceTest, JournalWriteStoresTheMappedEntry) {
  struct Case {
    const char* name;
    common::Status store;
    int code;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"stored", {}, 200, std::nullopt},
      {"store failed", Error("statement refused"), 500, "statement refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->writeResult = c.store;
    store->journalWrites.clear();
    // Uses a leap day, a list with an empty text that must survive as ["a",""], and missing lists,
    // one of which is checked to be stored as "null".
    kovoapi::JournalEntry entry{"2024-02-29", std::vector<std::string>{"a", ""}, {}, {}, {}, "x"};
    ExpectResult(test_support::RunAsync(journal->WriteJournalEntry(entry, {})), c.code,
                 std::nullopt, c.error);
    // Has to hold before element 0 is read.
    ASSERT_EQ(store->journalWrites.size(), 1u);
    EXPECT_EQ(store->journalWrites[0].Date, Day(2024y / 2 / 29));
    EXPECT_EQ(store->journalWrites[0].Thankful, R"(["a",""])");
    EXPECT_EQ(store->journalWrites[0].LookingForward, "null");
    EXPECT_EQ(store->journalWrites[0].Text, "x");
  }
}

// The three remaining list columns hold "", "null" and "[]", and none of them appears in the body,
// so a client cannot tell an empty list from a missing one here. The repeated "a" is kept, and the
// free text comes out under the key "journal".
TEST_F(ServiceTest, JournalReadAnswersTheStoredEntryOrTheFailure) {
  store->journalRow = service::Versioned(
      models::Journal{Day(2024y / 2 / 5), R"(["a","a"])", "", "null", "[]", "text"}, "0a");
  ExpectResult(test_support::RunAsync(journal->GetJournalEntryForDate("2024-02-05")), 200,
               R"({"date":"2024-02-05","thankful":["a","a"],"journal":"text"})", std::nullopt);
  // Checked before the second read, which adds another date to the record.
  EXPECT_EQ(store->journalReads, std::vector<common::TimePoint>{Day(2024y / 2 / 5)});

  store->journalRow = Error("connection lost");
  ExpectResult(test_support::RunAsync(journal->GetJournalEntryForDate("2024-02-05")), 500,
               std::nullopt, "connection lost");
}

// The text is well formed but 2023 has no 29 February, so the refusal must come from the calendar
// and not from the format.
TEST_F(ServiceTest, JournalReadOfAnUnreadableDateReadsNothing) {
  test_support::LogCapture log;
  ServiceResult got = test_support::RunAsync(journal->GetJournalEntryForDate("2023-02-29"));
  EXPECT_EQ(got.Response.Code, 400);
  EXPECT_EQ(got.Response.Body, std::nullopt);
  ASSERT_TRUE(got.Err);
  EXPECT_NE(got.Err->text().find("2023-02-29"), std::string::npos) << got.Err->text();
  EXPECT_TRUE(store->journalReads.empty());
  EXPECT_EQ(got.Err->kind(), common::ErrorKind::UnreadableDate);
  EXPECT_TRUE(log.messages().empty());
}

// A readable date and "garbage" get the same 501, so the answer does not depend on the date, and
// the fake records no journal read or write.
TEST_F(ServiceTest, JournalDeleteIsNotImplemented) {
  for (const char* date : {"2024-02-05", "garbage"}) {
    SCOPED_TRACE(date);
    ExpectResult(test_support::RunAsync(journal->DeleteJournalEntryForDate(date)), 501,
                 std::nullopt, "DeleteJournalEntryForDate method not implemented");
  }
  EXPECT_TRUE(store->journalReads.empty());
  EXPECT_TRUE(store->journalWrites.empty());
}

}  // namespace
