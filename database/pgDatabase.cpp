#include "database/pgDatabase.hpp"

#include "common/any_cast.hpp"
#include "common/process_log.hpp"
#include "database/archive_store.hpp"
#include "database/migration.hpp"
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "database/planner_tables.hpp"
#include "database/pools.hpp"
#include "database/runner.hpp"
#include "database/statement_log.hpp"
#include "database/statements.hpp"
#include "database/table_check.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>

namespace database {

namespace asio = boost::asio;
using common::Result;
using common::Status;

namespace {

// A list of one.
template <class T>
std::vector<T> Single(T value) {
  std::vector<T> list;
  list.push_back(std::move(value));
  return list;
}

using common::AnyError;
using common::Take;

// Statements and their parameters are locals, never temporaries inside a co_await
// expression: g++ 12 may destroy such a temporary twice.

// The records' texts are moved into the statement's parameters.
template <class Record>
asio::awaitable<Status> Upsert(Runner& db, std::vector<Record>&& records,
                               boost::source_location where) {
  const std::string sql = UpsertSqlOf<Record>(records.size());
  Params params;
  for (Record& r : records) AppendUpsertParams(std::move(r), false, params);
  auto result = co_await db.Run(sql, params, where);
  if (!result) co_return result.error();
  co_return Status{};
}

// The row of the record's key, or none (after its "record not found" entry).
template <class Record>
asio::awaitable<Result<std::optional<Record>>> ReadByKey(Runner& db, const Record& keyed,
                                                         boost::source_location where) {
  constexpr auto& key = std::get<0>(models::table<Record>.columns);
  static_assert(key.key, "the first column is the key read by");
  static const std::string sql = ReadByKeySql(Layout<Record>());
  const Params params = Single(Encode(key.type, keyed.*key.member));
  auto result = co_await db.Read(sql, params, where, true);
  if (!result) {
    if (result.error().kind() == common::ErrorKind::NotFound) co_return std::nullopt;
    co_return result.error();
  }
  auto records = ReadRecords<Record>(*result);
  if (!records) co_return records.error();
  co_return std::optional<Record>(std::move(records->front()));
}

template <class Record>
asio::awaitable<Result<std::vector<Record>>> ReadAll(Runner& db, boost::source_location where) {
  static const std::string sql = ReadAllSql(Layout<Record>());
  const Params none;
  auto result = co_await db.Run(sql, none, where);
  if (!result) co_return result.error();
  co_return ReadRecords<Record>(*result);
}

// Every row of the table to each as a record, one at a time as the rows arrive, in the order
// of its key: a row whose other columns change keeps its place.
template <class Record>
asio::awaitable<Status> ReadEach(Runner& db, const service::DataStore::RowSink& each,
                                 boost::source_location where) {
  static const std::string sql = ReadAllByKeySql(Layout<Record>());
  const Params none;
  std::vector<int> positions;  // the same in the result of every row
  const RowHandler handle = [&](const PgResult& row) {
    if (positions.empty()) positions = ColumnPositions<Record>(row);
    Record record;
    Status read = ReadRow(row, 0, positions, record);
    if (read) each(std::move(record));
    return read;
  };
  auto rows = co_await db.RunRows(sql, none, handle, where);
  if (!rows) co_return rows.error();
  co_return Status{};
}

// An upsert of one record whose failure gets the operation's process-log line. The record
// is moved out of value on its way to the statement, never copied: a large text would be
// held twice.
template <class Record>
asio::awaitable<Status> UpsertOne(Runner& db, std::any&& value, const char* operation,
                                  std::string_view failure, boost::source_location where) {
  std::vector<Record> records = Single(Take<Record>(std::move(value), operation));
  Status status = co_await Upsert(db, std::move(records), where);
  if (!status) co_await common::LogWhenRoom(failure);
  co_return status;
}

// The text of a version cell; NULL (no record) is the empty version.
std::string VersionOf(const PgResult& result, int row, int column) {
  return std::string(result.cell(row, column).value_or(""));
}

// The parameter of a record's first key, the one read by.
template <class Record>
Param KeyParam(const Record& keyed) {
  constexpr auto& key = std::get<0>(models::table<Record>.columns);
  static_assert(key.key, "the first column is the key read by");
  return Encode(key.type, keyed.*key.member);
}

// A read by key with the row's version, where finding no row (after its "record not found"
// entry) gives the record holding only its date and the empty version.
template <class Record>
asio::awaitable<Result<service::Versioned>> ReadForDate(Runner& db, common::TimePoint date,
                                                        boost::source_location where) {
  static const std::string sql = ReadVersionedByKeySql(Layout<Record>());
  Record keyed;
  keyed.Date = date;
  const Params params = Single(KeyParam(keyed));
  auto result = co_await db.Read(sql, params, where, true);
  if (!result) {
    if (result.error().kind() != common::ErrorKind::NotFound) co_return result.error();
    co_return service::Versioned{std::move(keyed), ""};
  }
  auto records = ReadRecords<Record>(*result);
  if (!records) co_return records.error();
  co_return service::Versioned{std::move(records->front()),
                               VersionOf(*result, 0, PQnfields(result->get()) - 1)};
}

// The statement of a write of one row under the precondition.
RowWrite RowWriteFor(const common::Precondition& condition) {
  switch (condition.kind) {
    case common::Precondition::Kind::kNone:
      return RowWrite::kUpsert;
    case common::Precondition::Kind::kStored:
      return RowWrite::kUpdate;
    case common::Precondition::Kind::kVersion:
      break;
  }
  return condition.version.empty() ? RowWrite::kInsert : RowWrite::kVersion;
}

// A write of one record under the precondition, whose failure gets the operation's
// process-log line. The check is the statement's own condition, on the row as it is when
// the statement writes it: a concurrent write of the row that commits first makes the
// condition be checked again on what it wrote. The record is moved out of value on its way
// to the statement, never copied: a large text would be held twice.
template <class Record>
asio::awaitable<Result<service::Written>> WriteOne(Runner& db, std::any&& value,
                                                   const common::Precondition& condition,
                                                   const char* operation, std::string_view failure,
                                                   boost::source_location where) {
  static const std::array<std::string, 4> texts = {
      WriteRowSql(Layout<Record>(), RowWrite::kUpsert),
      WriteRowSql(Layout<Record>(), RowWrite::kInsert),
      WriteRowSql(Layout<Record>(), RowWrite::kUpdate),
      WriteRowSql(Layout<Record>(), RowWrite::kVersion)};
  static const std::string versionSql = VersionByKeySql(Layout<Record>());
  const RowWrite write = RowWriteFor(condition);
  Record record = Take<Record>(std::move(value), operation);
  const Params key = Single(KeyParam(record));
  Params params;
  AppendUpsertParams(std::move(record), false, params);
  if (write == RowWrite::kVersion) params.push_back(Param{condition.version, oid::kText});
  const std::string& sql = texts[static_cast<std::size_t>(write)];
  auto result = co_await db.Run(sql, params, where);
  if (!result) {
    co_await common::LogWhenRoom(failure);
    co_return result.error();
  }
  if (result->rows() > 0) co_return service::Written{true, VersionOf(*result, 0, 0)};
  auto current = co_await db.Run(versionSql, key, where);
  if (!current) {
    co_await common::LogWhenRoom(failure);
    co_return current.error();
  }
  co_return service::Written{false, current->rows() > 0 ? VersionOf(*current, 0, 0) : ""};
}

// The parameters of a precondition as WriteSetSql takes them.
void AppendConditionParams(const common::Precondition& condition, Params& params) {
  using Kind = common::Precondition::Kind;
  const char* kind = condition.kind == Kind::kStored    ? "stored"
                     : condition.kind == Kind::kVersion ? "version"
                                                        : "none";
  params.push_back(Param{kind, oid::kText});
  params.push_back(Param{condition.version, oid::kText});
}

// How many numbers an inbox note without number is given until one is free. A count,
// not a time: under load a time would run out on a run of taken numbers that a quiet
// server passes over.
constexpr int kMaxDraws = 1000;

// The rows of a tracking write in the order of their key, whatever order they came in:
// two writes of the same rows in opposite orders would lock them in opposite orders and
// deadlock. A write holds a type once, so the order carries no meaning.
std::vector<models::TrackingItem> InLockOrder(std::vector<models::TrackingItem> items) {
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Date, a.Type) < std::tie(b.Date, b.Type);
  });
  return items;
}

// The numbers the overview of days gives each table's dates.
constexpr int kJournalKind = 1, kPlanDayKind = 2, kTrackingKind = 3;

class PgDatabase final : public service::DataStore {
 public:
  explicit PgDatabase(Pools pools) : Db(std::move(pools)) {}

  asio::awaitable<void> migrate() {
    co_await MigrateAll(Db);
    searchOff_ = co_await MigrateSearch(Db);
    if (searchOff_)
      common::Log("Search is off, as the database lacks what it needs: " + searchOff_->text());
  }

  Async<std::vector<std::string>> MissingTables() override {
    co_return co_await database::MissingTables(Db);
  }

  Async<std::int32_t> WriteInboxItem(std::any item) override {
    if (const std::int32_t given = Take<models::Inbox>(item, "WriteInboxItem").Id; given != 0) {
      Status written = co_await UpsertOne<models::Inbox>(Db, std::move(item), "WriteInboxItem",
                                                         "Error writing inbox item to database.",
                                                         BOOST_CURRENT_LOCATION);
      if (!written) co_return written.error();
      co_return given;
    }
    // A number drawn that a note written with its own number has taken inserts nothing:
    // draw again, for a while. A numbering that keeps giving taken numbers (a default
    // changed by hand) would otherwise be drawn from for ever.
    const std::string sql = UpsertSqlOf<models::Inbox>(1, true);
    Params params;
    AppendUpsertParams(Take<models::Inbox>(std::move(item), "WriteInboxItem"), true, params);
    for (int draw = 0; draw < kMaxDraws; ++draw) {
      auto result = co_await Db.Run(sql, params, BOOST_CURRENT_LOCATION);
      if (!result) {
        co_await common::LogWhenRoom("Error writing inbox item to database.");
        co_return result.error();
      }
      if (result->rows() > 0) {
        std::int32_t drawn = 0;
        Status read =
            Decode(PQfname(result->get(), 0), PQftype(result->get(), 0), result->cell(0, 0), drawn);
        if (!read) co_return read.error();
        co_return drawn;
      }
    }
    co_await common::LogWhenRoom("Error writing inbox item to database.");
    co_return common::Error(
        "could not number the inbox item: every number the default of the id column of " +
        Layout<models::Inbox>().name + " gave in " + std::to_string(kMaxDraws) +
        " draws was taken");
  }

  AsyncStatus DeleteInboxItem(std::int32_t id) override {
    static const std::string sql = DeleteByKeySql(Layout<models::Inbox>());
    const Params params = Single(Encode(models::ColumnType::Serial, id));
    auto result = co_await Db.Run(sql, params, BOOST_CURRENT_LOCATION);
    if (!result) {
      co_await common::LogWhenRoom("Error deleting inbox item from database.");
      co_return result.error();
    }
    co_return Status{};
  }

  AsyncStatus GetInboxItems(const RowSink& each) override {
    co_return co_await ReadEach<models::Inbox>(Db, each, BOOST_CURRENT_LOCATION);
  }

  AsyncWrite WriteJournalEntry(std::any entry, common::Precondition condition) override {
    co_return co_await WriteOne<models::Journal>(
        Db, std::move(entry), condition, "WriteJournalEntry",
        "Error writing journal entry to database.", BOOST_CURRENT_LOCATION);
  }

  Async<service::Versioned> GetJournalEntryForDate(common::TimePoint date) override {
    co_return co_await ReadForDate<models::Journal>(Db, date, BOOST_CURRENT_LOCATION);
  }

  AsyncWrite WritePlanDay(std::any plan, common::Precondition condition) override {
    co_return co_await WriteOne<models::PlanDay>(Db, std::move(plan), condition, "WritePlanDay",
                                                 "Error writing plan day to database.",
                                                 BOOST_CURRENT_LOCATION);
  }

  Async<service::Versioned> GetPlanDayForDate(common::TimePoint date) override {
    co_return co_await ReadForDate<models::PlanDay>(Db, date, BOOST_CURRENT_LOCATION);
  }

  AsyncWrite WritePlanWeek(std::any plan, common::Precondition condition) override {
    co_return co_await WriteOne<models::PlanWeek>(Db, std::move(plan), condition, "WritePlanWeek",
                                                  "Error writing plan week to database.",
                                                  BOOST_CURRENT_LOCATION);
  }

  Async<service::Versioned> GetPlanWeekForDate(common::TimePoint date) override {
    co_return co_await ReadForDate<models::PlanWeek>(Db, date, BOOST_CURRENT_LOCATION);
  }

  AsyncStatus WritePlanMonth(std::any plan) override {
    co_return co_await UpsertOne<models::PlanMonth>(Db, std::move(plan), "WritePlanMonth",
                                                    "Error writing plan month to database.",
                                                    BOOST_CURRENT_LOCATION);
  }

  // Unlike the other reads by date, finding no row is an error here.
  Async<std::any> GetPlanMonthForDate(common::TimePoint date) override {
    models::PlanMonth keyed;
    keyed.Date = date;
    auto found = co_await ReadByKey(Db, keyed, BOOST_CURRENT_LOCATION);
    if (!found || !*found) {
      co_await common::LogWhenRoom("Error getting plan month from database.");
      co_return AnyError(found ? RecordNotFound() : found.error());
    }
    co_return std::any(std::move(**found));
  }

  Async<std::any> GetTrackingCategories() override {
    auto rows = co_await ReadAll<models::TrackingCategory>(Db, BOOST_CURRENT_LOCATION);
    if (!rows) {
      co_await common::LogWhenRoom("Error getting tracking categories from database.");
      co_return AnyError(rows.error());
    }
    co_return std::any(std::move(*rows));
  }

  Async<service::Versioned> GetTrackingItemsForDate(common::TimePoint date) override {
    static const std::string sql = ReadSetVersionedSql(Layout<models::TrackingItem>());
    const Params params = Single(Encode(models::ColumnType::Timestamptz, date));
    auto result = co_await Db.Read(sql, params, BOOST_CURRENT_LOCATION);
    auto rows = result ? ReadRecords<models::TrackingItem>(*result)
                       : Result<std::vector<models::TrackingItem>>(result.error());
    if (!rows) {
      co_await common::LogWhenRoom("Error getting tracking items from database.");
      co_return rows.error();
    }
    std::string version = rows->empty() ? "" : VersionOf(*result, 0, PQnfields(result->get()) - 1);
    co_return service::Versioned{std::move(*rows), std::move(version)};
  }

  Async<std::vector<service::DayKinds>> GetDayKinds(common::TimePoint first,
                                                    common::TimePoint last) override {
    static const std::string sql = DatesWithContentSql({
        {&Layout<models::Journal>(), kJournalKind},
        {&Layout<models::PlanDay>(), kPlanDayKind},
        {&Layout<models::TrackingItem>(), kTrackingKind},
    });
    const common::TimePoint end = last + std::chrono::days(1);
    const Params params = {Encode(models::ColumnType::Date, first),
                           Encode(models::ColumnType::Date, end),
                           Encode(models::ColumnType::Timestamptz, first),
                           Encode(models::ColumnType::Timestamptz, end)};
    auto result = co_await Db.Read(sql, params, BOOST_CURRENT_LOCATION);
    if (!result) {
      co_await common::LogWhenRoom("Error getting the overview of days from database.");
      co_return result.error();
    }
    std::vector<service::DayKinds> days;
    for (int row = 0; row < result->rows(); ++row) {
      common::TimePoint day;
      std::int32_t kind = 0;
      common::Status read = Decode("day", PQftype(result->get(), 0), result->cell(row, 0), day);
      if (read) read = Decode("kind", PQftype(result->get(), 1), result->cell(row, 1), kind);
      if (!read) co_return read.error();
      if (days.empty() || days.back().Date != day) days.push_back({.Date = day});
      service::DayKinds& marks = days.back();
      (kind == kJournalKind   ? marks.Journal
       : kind == kPlanDayKind ? marks.PlanDay
                              : marks.Tracking) = true;
    }
    co_return days;
  }

  Async<std::optional<common::TimePoint>> FirstRecordDate(common::TimePoint from,
                                                          service::DatedKinds kinds) override {
    auto first = co_await ReadFirstRecordDate(Db, from, kinds);
    if (!first) co_await common::LogWhenRoom("Error exporting records from database.");
    co_return first;
  }

  Async<service::DatedRecords> GetDatedRecords(common::TimePoint first, common::TimePoint last,
                                               service::DatedKinds kinds) override {
    auto records = co_await ReadDatedRecords(Db, first, last, kinds);
    if (!records) co_await common::LogWhenRoom("Error exporting records from database.");
    co_return records;
  }

  Async<std::vector<service::TakenKey>> ImportRecords(service::ImportedRecords records) override {
    co_return co_await StoreImport(Db, std::move(records));
  }

  std::optional<common::Error> SearchUnavailable() const override { return searchOff_; }

  Async<std::vector<service::SearchHit>> Search(service::SearchQuery query) override {
    static const std::string sql = SearchSql(SearchedTables());
    // Each matching word between 0x02 and 0x03, which the snippet's text cannot hold.
    static const std::string headline =
        "StartSel=\x02, StopSel=\x03, MaxWords=24, MinWords=10, ShortWord=2, HighlightAll=false";
    using models::ColumnType;
    const Param none{std::nullopt, oid::kDate};
    const Params params = {
        Encode(ColumnType::Text, std::move(query.Text)),
        Encode(ColumnType::Serial, query.From.Group),
        Encode(ColumnType::Serial, query.From.Order),
        Encode(ColumnType::Serial, query.From.Field),
        Encode(ColumnType::Serial, query.Limit),
        Encode(ColumnType::Text, headline),
        query.Before ? Encode(ColumnType::Date, *query.Before) : none,
        query.After ? Encode(ColumnType::Date, *query.After) : none,
        Encode(ColumnType::Text, std::move(query.From.Key)),
    };
    auto result = co_await Db.Read(sql, params, BOOST_CURRENT_LOCATION);
    if (!result) {
      common::Log("Error searching the database.");
      co_return result.error();
    }
    std::vector<service::SearchHit> hits(static_cast<std::size_t>(result->rows()));
    for (int row = 0; row < result->rows(); ++row) {
      service::SearchHit& hit = hits[static_cast<std::size_t>(row)];
      int column = 0;
      common::Status read;
      auto cell = [&](const char* name, auto& out) {
        if (read)
          read = Decode(name, PQftype(result->get(), column), result->cell(row, column), out);
        ++column;
      };
      common::TimePoint day;
      cell("kind", hit.Kind);
      if (result->cell(row, column)) hit.Date.emplace();
      cell("day", day);
      cell("num", hit.Number);
      cell("field", hit.Field);
      cell("snippet", hit.Snippet);
      cell("g", hit.Place.Group);
      cell("o", hit.Place.Order);
      cell("r", hit.Place.Field);
      cell("k", hit.Place.Key);
      if (!read) co_return read.error();
      if (hit.Date) hit.Date = day;
    }
    co_return hits;
  }

  // The values of a date are rows of their own, and the precondition is on them all: the
  // write takes the date's lock, then checks and writes, then reads the version, in one
  // transaction. Every write of a date takes the lock, with a precondition or not, so that
  // none comes between the check and the write of another.
  AsyncWrite WriteTrackingItems(common::TimePoint date, std::any items,
                                common::Precondition condition) override {
    static const std::string lockSql = LockSetSql(Layout<models::TrackingItem>());
    static const std::string versionSql = SetVersionSql(Layout<models::TrackingItem>());
    std::vector<models::TrackingItem> list = InLockOrder(
        Take<std::vector<models::TrackingItem>>(std::move(items), "WriteTrackingItems"));
    std::string built;
    const std::string& writeSql = WriteSetSqlOf<models::TrackingItem>(list.size(), built);
    const Params key = Single(Encode(models::ColumnType::Timestamptz, date));
    Params params;
    // Each item's columns, then the key and the condition's two.
    params.reserve(list.size() * Layout<models::TrackingItem>().columns.size() + 3);
    for (models::TrackingItem& item : list) AppendUpsertParams(std::move(item), false, params);
    params.push_back(key.front());
    AppendConditionParams(condition, params);
    std::array<BatchStatement, 3> statements;
    statements[0].sql = &lockSql;
    statements[0].params = &key;
    statements[1].sql = &writeSql;
    statements[1].params = &params;
    statements[2].sql = &versionSql;
    statements[2].params = &key;
    auto results = co_await Db.RunTogether(statements, BOOST_CURRENT_LOCATION);
    if (!results) {
      co_await common::LogWhenRoom("Error writing tracking items to database.");
      co_return results.error();
    }
    const PgResult& checked = (*results)[1];
    // The flag comes in binary: one byte, 1 for true.
    const bool made = checked.cell(0, 1).value_or("") == std::string_view("\1", 1);
    if (!made) co_return service::Written{false, VersionOf(checked, 0, 0)};
    co_return service::Written{true, VersionOf((*results)[2], 0, 0)};
  }

  StoreUse use() const { return Db.use(); }

 private:
  Runner Db;                                // every statement goes through it
  std::optional<common::Error> searchOff_;  // set once, by the migration
};

}  // namespace

asio::awaitable<Result<std::shared_ptr<service::DataStore>>> NewPgDatabase(
    ConnectionSettings settings, std::vector<const asio::execution_context*> loops) {
  Pools pools(settings, std::move(loops));
  {
    // The first connection proves that the server answers; it stays in its pool.
    auto first = co_await pools.Acquire();
    if (!first) {
      LogOpeningFailure(BOOST_CURRENT_LOCATION, first.error().text());
      common::Log(first.error().text());
      co_return first.error();
    }
  }
  common::Log("Connected to database.");
  auto store = std::make_shared<PgDatabase>(std::move(pools));
  co_await store->migrate();
  // The migration's failures are in the statement log only; a start without its tables
  // would otherwise look healthy while every request that needs them fails.
  auto missing = co_await store->MissingTables();
  if (missing && !missing->empty()) {
    common::Log(MissingTablesMessage(*missing, settings.user, settings.database));
  }
  co_return std::shared_ptr<service::DataStore>(std::move(store));
}

std::optional<StoreUse> UseOf(const service::DataStore& store) {
  const auto* pg = dynamic_cast<const PgDatabase*>(&store);
  if (pg == nullptr) return std::nullopt;
  return pg->use();
}

}  // namespace database
