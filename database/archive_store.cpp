/*
 * Reads dated records for an export and stores the records of an import. An export read fetches a
 * span of days table by table and hands the typed rows on as std::any values, with the tracking
 * rows of a date grouped into one value. An import goes the other way: the values are turned back
 * into typed rows, their keys are looked up in the tables, and only when none is taken are all
 * rows inserted in one transaction. If that transaction fails, the same keys are looked up again
 * to tell a conflict from another error.
 */
#include "database/archive_store.hpp"

#include "common/any_cast.hpp"
#include "common/process_log.hpp"
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "database/statements.hpp"

#include <any>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace database {

namespace asio = boost::asio;
using common::Result;
using common::TimePoint;

namespace {

// The rows of one statement of an import: with a few columns each, far below the 65535
// parameters a statement may have.
constexpr std::size_t kRowsPerInsert = 1000;

// The static_assert makes a table whose first column is not a key fail to compile, instead of
// being searched by the wrong column.
template <class Record>
constexpr const auto& FirstKeyColumn() {
  constexpr auto& key = std::get<0>(models::table<Record>.columns);
  static_assert(key.key, "the first column is the key");
  return key;
}

// The type of the key's member without reference or const: a TimePoint for the dated tables, an
// integer for the inbox.
template <class Record>
using KeyOf =
    std::remove_cvref_t<decltype(std::declval<Record&>().*(FirstKeyColumn<Record>().member))>;

// The table's rows whose first key is in [first, end), in the order of the keys.
template <class Record>
asio::awaitable<Result<std::vector<Record>>> ReadSpan(Runner& db, TimePoint first, TimePoint end,
                                                      boost::source_location where) {
  constexpr auto& key = FirstKeyColumn<Record>();
  // Built on the first call for each Record type and then shared by later calls.
  static const std::string sql = ReadSpanSql(Layout<Record>());
  // Both bounds are encoded as the key column's own type, so one function serves tables with
  // different key types.
  const Params params = {Encode(key.type, first), Encode(key.type, end)};
  auto result = co_await db.Read(sql, params, where);
  if (!result) co_return result.error();
  co_return ReadRecords<Record>(*result);
}

// Each record is moved into a std::any of its own, in the same order. The std::any holds exactly
// Record, the type Unerased has to ask for.
template <class Record>
std::vector<std::any> Erased(std::vector<Record>&& records) {
  std::vector<std::any> out;
  out.reserve(records.size());
  for (Record& r : records) out.emplace_back(std::move(r));
  records.clear();
  return out;
}

// The reverse of Erased: one record from each value, order kept, with the source left empty.
template <class Record>
std::vector<Record> Unerased(std::vector<std::any>&& values) {
  std::vector<Record> out;
  out.reserve(values.size());
  for (std::any& v : values) out.push_back(common::Take<Record>(std::move(v), "StoreImport"));
  values.clear();
  return out;
}

// The first keys of the records as one array parameter; none for no records.
template <class Record>
std::optional<Param> KeysOf(const std::vector<Record>& records) {
  // Without a parameter KeysTaken answers with no keys and sends no query.
  if (records.empty()) return std::nullopt;
  constexpr auto& key = FirstKeyColumn<Record>();
  Params keys;
  keys.reserve(records.size());
  for (const Record& r : records) keys.push_back(Encode(key.type, r.*key.member));
  return ArrayOf(keys);
}

// Those of the keys that the record's table holds already, in order.
template <class Record>
asio::awaitable<Result<std::vector<KeyOf<Record>>>> KeysTaken(Runner& db,
                                                              const std::optional<Param>& keys,
                                                              boost::source_location where) {
  std::vector<KeyOf<Record>> taken;
  if (!keys) co_return taken;
  static const std::string sql = KeysAmongSql(Layout<Record>());
  const Params params = {*keys};
  auto result = co_await db.Read(sql, params, where);
  if (!result) co_return result.error();
  for (int row = 0; row < result->rows(); ++row) {
    KeyOf<Record> value{};
    // The value is decoded by the type the result reports for its column. One value that cannot be
    // decoded ends the whole lookup with its error.
    common::Status read = Decode("key", PQftype(result->get(), 0), result->cell(row, 0), value);
    if (!read) co_return read.error();
    taken.push_back(std::move(value));
  }
  co_return taken;
}

// The records of an import taken out of their erasure, in the tables' order.
struct Tables {
  std::vector<models::Journal> journals;
  std::vector<models::PlanDay> dayPlans;
  std::vector<models::PlanWeek> weekPlans;
  // One row for each tracked value, so a date may appear several times here, while the import's
  // records hold one value for each date.
  std::vector<models::TrackingItem> tracking;
  std::vector<models::TrackingCategory> categories;
  std::vector<models::Inbox> notes;
};

// The keys of the records of each table that may be taken; categories never are.
struct Keys {
  // StoreImport uses one Keys for both lookups. The second comes after the records were moved into
  // the inserts, so the keys have to be taken from them beforehand.
  explicit Keys(const Tables& t)
      : journals(KeysOf(t.journals)),
        dayPlans(KeysOf(t.dayPlans)),
        weekPlans(KeysOf(t.weekPlans)),
        tracking(KeysOf(t.tracking)),
        notes(KeysOf(t.notes)) {}

  std::optional<Param> journals, dayPlans, weekPlans, tracking, notes;
};

// Looks the tables up one after another, and the first lookup that fails ends it with that error.
// A dated record is named by its day with number 0, an inbox note by its number without a day.
asio::awaitable<Result<std::vector<service::TakenKey>>> AllTaken(Runner& db, const Keys& k) {
  std::vector<service::TakenKey> taken;
  const auto dated = [&taken](std::string_view kind, const std::vector<TimePoint>& days) {
    for (const TimePoint& day : days) taken.push_back({std::string(kind), day, 0});
  };
  auto journals = co_await KeysTaken<models::Journal>(db, k.journals, BOOST_CURRENT_LOCATION);
  if (!journals) co_return journals.error();
  dated("journal", *journals);
  auto dayPlans = co_await KeysTaken<models::PlanDay>(db, k.dayPlans, BOOST_CURRENT_LOCATION);
  if (!dayPlans) co_return dayPlans.error();
  dated("day_plan", *dayPlans);
  auto weekPlans = co_await KeysTaken<models::PlanWeek>(db, k.weekPlans, BOOST_CURRENT_LOCATION);
  if (!weekPlans) co_return weekPlans.error();
  dated("week_plan", *weekPlans);
  // A date's values are one record: a date with any value stored is taken.
  auto tracking = co_await KeysTaken<models::TrackingItem>(db, k.tracking, BOOST_CURRENT_LOCATION);
  if (!tracking) co_return tracking.error();
  dated("tracking", *tracking);
  auto notes = co_await KeysTaken<models::Inbox>(db, k.notes, BOOST_CURRENT_LOCATION);
  if (!notes) co_return notes.error();
  for (std::int32_t number : *notes) taken.push_back({"inbox", std::nullopt, number});
  co_return taken;
}

// The statements of one transaction that inserts every record, their texts and parameters
// held here as long as it runs.
class Inserts {
 public:
  // The records' texts move into the parameters.
  template <class Record>
  void Add(std::vector<Record>&& records, bool skipTaken = false) {
    // Splits the records into statements of at most kRowsPerInsert rows: 2500 records give 1000,
    // 1000 and 500. The first two share one text and the third gets its own, while each has its
    // own parameters. No records add no statement.
    for (std::size_t first = 0; first < records.size(); first += kRowsPerInsert) {
      const std::size_t rows = std::min(kRowsPerInsert, records.size() - first);
      // The text depends on the table and the row count, so it is reused only while both stay the
      // same; tables are told apart by the address of their layout. skipTaken is not compared, so
      // the records of one table go in with one value of it.
      if (rows != lastRows_ || texts_.empty() || lastTable_ != &Layout<Record>()) {
        texts_.push_back(InsertSql(Layout<Record>(), rows, skipTaken));
        lastRows_ = rows;
        lastTable_ = &Layout<Record>();
      }
      Params& params = params_.emplace_back();
      for (std::size_t i = first; i < first + rows; ++i)
        AppendUpsertParams(std::move(records[i]), false, params);
      Statement(texts_.back(), params);
    }
    // The records were moved from, so none is left behind half empty.
    records.clear();
  }

  // Keeps only the addresses of sql and params: both must stay in place until the statements have
  // run.
  void Statement(const std::string& sql, const Params& params) {
    BatchStatement& s = statements_.emplace_back();
    s.sql = &sql;
    s.params = &params;
  }

  std::vector<BatchStatement>& statements() { return statements_; }

 private:
  std::deque<std::string> texts_;  // a deque keeps what the statements point at in place
  std::deque<Params> params_;
  std::vector<BatchStatement> statements_;
  // No statement has 0 rows, so the first one added makes a text.
  std::size_t lastRows_ = 0;
  const TableLayout* lastTable_ = nullptr;
};

// The statement that finds the first date of the kinds, one for each set of kinds.
const std::string& FirstDateSql(service::DatedKinds kinds) {
  // Each set of the four kinds is a number from 0 to 15, one bit for each kind. Journals with
  // tracking is 1 + 8 = 9. The texts are made once, on the first call.
  static const std::array<std::string, 16> sqls = [] {
    std::array<std::string, 16> made;
    // Set 0 has no table to read, so its text stays empty, which ReadFirstRecordDate takes as
    // nothing to look for.
    for (std::size_t set = 1; set < made.size(); ++set) {
      std::vector<const TableLayout*> tables;
      if (set & 1) tables.push_back(&Layout<models::Journal>());
      if (set & 2) tables.push_back(&Layout<models::PlanDay>());
      if (set & 4) tables.push_back(&Layout<models::PlanWeek>());
      if (set & 8) tables.push_back(&Layout<models::TrackingItem>());
      made[set] = FirstDateFromSql(tables);
    }
    return made;
  }();
  // The bits have to match those tested in the loop above, or a statement would read other tables
  // than asked for.
  return sqls[(kinds.Journals ? 1 : 0) | (kinds.DayPlans ? 2 : 0) | (kinds.WeekPlans ? 4 : 0) |
              (kinds.Tracking ? 8 : 0)];
}

}  // namespace

asio::awaitable<Result<std::optional<TimePoint>>> ReadFirstRecordDate(Runner& db, TimePoint from,
                                                                      service::DatedKinds kinds) {
  const std::string& sql = FirstDateSql(kinds);
  if (sql.empty()) co_return std::nullopt;
  // The same moment as both column types; the order has to match the statement's parameters.
  const Params params = {Encode(models::ColumnType::Date, from),
                         Encode(models::ColumnType::Timestamptz, from)};
  auto result = co_await db.Read(sql, params, BOOST_CURRENT_LOCATION);
  if (!result) co_return result.error();
  const std::optional<std::string_view> cell = result->cell(0, 0);
  // A null cell means that no date was found, which is an answer and not an error.
  if (!cell) co_return std::nullopt;
  TimePoint day;
  common::Status read = Decode("day", PQftype(result->get(), 0), cell, day);
  if (!read) co_return read.error();
  co_return day;
}

asio::awaitable<Result<service::DatedRecords>> ReadDatedRecords(Runner& db, TimePoint first,
                                                                TimePoint last,
                                                                service::DatedKinds kinds) {
  // last is included but ReadSpan leaves its end out: for the 3rd to the 5th the end is midnight
  // of the 6th, so keys later on the 5th still count.
  const TimePoint end = last + std::chrono::days(1);
  // The kinds not asked for stay empty. A read that fails gives its error in place of the records
  // read before it.
  service::DatedRecords out;
  if (kinds.Journals) {
    auto journals = co_await ReadSpan<models::Journal>(db, first, end, BOOST_CURRENT_LOCATION);
    if (!journals) co_return journals.error();
    out.Journals = Erased(std::move(*journals));
  }
  if (kinds.DayPlans) {
    auto dayPlans = co_await ReadSpan<models::PlanDay>(db, first, end, BOOST_CURRENT_LOCATION);
    if (!dayPlans) co_return dayPlans.error();
    out.DayPlans = Erased(std::move(*dayPlans));
  }
  if (kinds.WeekPlans) {
    auto weekPlans = co_await ReadSpan<models::PlanWeek>(db, first, end, BOOST_CURRENT_LOCATION);
    if (!weekPlans) co_return weekPlans.error();
    out.WeekPlans = Erased(std::move(*weekPlans));
  }
  if (!kinds.Tracking) co_return out;
  auto tracking = co_await ReadSpan<models::TrackingItem>(db, first, end, BOOST_CURRENT_LOCATION);
  if (!tracking) co_return tracking.error();
  // The values of a date together, as one record.
  std::vector<models::TrackingItem> day;
  // Relies on ReadSpan's order by key, which puts the rows of a date next to each other. Rows of
  // dates A, A, B become two records, with two values and one.
  for (models::TrackingItem& item : *tracking) {
    if (!day.empty() && day.front().Date != item.Date) {
      out.Tracking.emplace_back(std::move(day));
      // A moved-from vector has no promised content, so the next date starts from a new one.
      day = {};
    }
    day.push_back(std::move(item));
  }
  // The last date has no later row to close its group.
  if (!day.empty()) out.Tracking.emplace_back(std::move(day));
  co_return out;
}

asio::awaitable<Result<std::vector<service::TakenKey>>> StoreImport(
    Runner& db, service::ImportedRecords records) {
  Tables t;
  t.journals = Unerased<models::Journal>(std::move(records.Dated.Journals));
  t.dayPlans = Unerased<models::PlanDay>(std::move(records.Dated.DayPlans));
  t.weekPlans = Unerased<models::PlanWeek>(std::move(records.Dated.WeekPlans));
  // Each value holds all rows of one date, as ReadDatedRecords groups them; they are laid out flat
  // for the inserts.
  for (std::any& day : records.Dated.Tracking)
    for (models::TrackingItem& item :
         common::Take<std::vector<models::TrackingItem>>(std::move(day), "StoreImport"))
      t.tracking.push_back(std::move(item));
  records.Dated.Tracking.clear();
  t.categories = Unerased<models::TrackingCategory>(std::move(records.Categories));
  t.notes = Unerased<models::Inbox>(std::move(records.Notes));

  const Keys keys(t);
  auto taken = co_await AllTaken(db, keys);
  // Ends before anything is written, both when the lookup failed and when it found taken keys.
  // Only the failure is logged, since taken keys are a regular answer.
  if (!taken || !taken->empty()) {
    if (!taken) co_await common::LogWhenRoom("Error importing records into database.");
    co_return taken;
  }

  Inserts inserts;
  inserts.Add(std::move(t.journals));
  inserts.Add(std::move(t.dayPlans));
  inserts.Add(std::move(t.weekPlans));
  inserts.Add(std::move(t.tracking));
  // The categories are the owner's: one stored under a name already stays as it is.
  inserts.Add(std::move(t.categories), true);
  // Noted before Add, which empties the vector.
  const bool notes = !t.notes.empty();
  inserts.Add(std::move(t.notes));
  static const std::string advance = AdvanceSerialSql(Layout<models::Inbox>());
  const Params none;
  // Comes after the notes' inserts and runs in the same transaction. advance is static and none
  // lives until this coroutine ends, so the addresses kept for the run stay valid.
  if (notes) inserts.Statement(advance, none);
  // An import without records succeeds without a transaction.
  if (inserts.statements().empty()) co_return std::vector<service::TakenKey>{};
  auto stored = co_await db.RunTogether(inserts.statements(), BOOST_CURRENT_LOCATION);
  if (stored) co_return std::vector<service::TakenKey>{};
  // A write may have taken a key between the check and the inserts; the transaction failed
  // whole, and the check names what was taken.
  auto takenSince = co_await AllTaken(db, keys);
  // If this lookup fails too or finds nothing, the error of the inserts is the one given.
  if (takenSince && !takenSince->empty()) co_return takenSince;
  co_await common::LogWhenRoom("Error importing records into database.");
  co_return stored.error();
}

}  // namespace database
