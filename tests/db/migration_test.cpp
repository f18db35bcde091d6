/*
 * Checks against a real database what opening the store does to the schema it finds: none, a
 * current one, an outdated one, or one its role may not change. The tests prepare the database
 * through db_, call open(), then read the system catalog back and compare the two logs:
 * statements_ for failed SQL, log_ for the process messages. A further open() in the same test
 * plays a later start, on whatever the one before left behind.
 */
#include "tests/db/store_fixture.hpp"

namespace db_tests {
namespace {

using test_support::Rows;

// Each table's columns in order with their types and whether they are in the primary key.
Rows Columns(const test_support::TestDatabase& db, const std::string& table) {
  // indkey holds the column numbers of the primary key. A table without one has no row in the left
  // join, so the comparison gives null and coalesce turns it into false. Numbers below 1 are
  // system columns, and dropped columns keep a catalog row, so both are filtered out.
  return db.query(
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
      "coalesce(a.attnum = ANY (i.indkey), false)::text "
      "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
      "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary "
      "WHERE c.relname = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {table});
}

using MigrationTest = StoreTest;

TEST_F(MigrationTest, EmptyDatabaseGetsTheSevenTables) {
  open();
  // Ordering by oid lists the tables in the order they were made, so this fixes the order of
  // creation as well as the names.
  EXPECT_EQ(db_.query("SELECT relname FROM pg_class WHERE relkind = 'r' AND relnamespace = "
                      "'public'::regnamespace ORDER BY oid"),
            (Rows{{"journals"},
                  {"plan_days"},
                  {"plan_weeks"},
                  {"plan_months"},
                  {"tracking_categories"},
                  {"tracking_items"},
                  {"inboxes"}}));
  struct Expected {
    std::string table;
    Rows columns;
  };
  // Columns are compared in table order, so moving one fails the test too. tracking_items is keyed
  // by date and type together and the six other tables by one column, which gives the 8 NOT NULL
  // columns counted further down.
  const std::vector<Expected> expected = {
      {"journals",
       {{"date", "date", "true"},
        {"thankful", "jsonb", "false"},
        {"looking_forward", "jsonb", "false"},
        {"been_great", "jsonb", "false"},
        {"do_better", "jsonb", "false"},
        {"journal", "text", "false"}}},
      {"plan_days",
       {{"date", "date", "true"},
        {"morning", "jsonb", "false"},
        {"midday", "jsonb", "false"},
        {"afternoon", "jsonb", "false"},
        {"evening", "jsonb", "false"},
        {"pleasant", "jsonb", "false"},
        {"reminders", "jsonb", "false"}}},
      {"plan_weeks", {{"date", "date", "true"}, {"items", "jsonb", "false"}}},
      {"plan_months", {{"date", "date", "true"}, {"items", "jsonb", "false"}}},
      {"tracking_categories",
       {{"name", "text", "true"}, {"type", "text", "false"}, {"items", "jsonb", "false"}}},
      {"tracking_items",
       {{"date", "timestamp with time zone", "true"},
        {"type", "text", "true"},
        {"value", "text", "false"}}},
      {"inboxes", {{"id", "integer", "true"}, {"item", "text", "false"}}},
  };
  for (const Expected& e : expected) EXPECT_EQ(Columns(db_, e.table), e.columns) << e.table;
  // Inserts that leave out the id rely on this default to number the notes.
  EXPECT_EQ(db_.query("SELECT column_default FROM information_schema.columns WHERE table_name = "
                      "'inboxes' AND column_name = 'id'"),
            (Rows{{"nextval('inboxes_id_seq'::regclass)"}}));
  // Only the key columns are NOT NULL.
  EXPECT_EQ(db_.query("SELECT count(*) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                      "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND "
                      "a.attnum > 0 AND a.attnotnull"),
            (Rows{{"8"}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
  EXPECT_EQ(log_.messages(), Lines{"Connected to database."});
}

TEST_F(MigrationTest, SecondStartChangesNothing) {
  open();
  db_.exec("INSERT INTO inboxes (item) VALUES ('kept')");
  // relfilenode changes when a table or index is rewritten or rebuilt, so the snapshot catches a
  // second start that repeats such work even where names and types come out the same. Sorting by
  // relation name and column number makes the two reads comparable.
  const std::string snapshot =
      "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnum, "
      "c.relfilenode FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid WHERE "
      "c.relnamespace = 'public'::regnamespace AND a.attnum > 0 ORDER BY 1, 4";
  Rows before = db_.query(snapshot);
  open();
  EXPECT_EQ(db_.query(snapshot), before);
  EXPECT_EQ(db_.query("SELECT id, item FROM inboxes"), (Rows{{"1", "kept"}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

TEST_F(MigrationTest, BringsExistingTablesUpToDate) {
  // The old table has two columns of other types, one the store does not know, and lacks three.
  db_.exec(
      "CREATE TABLE journals (date date PRIMARY KEY, thankful text, journal varchar(20), "
      "extra int DEFAULT 7);"
      "INSERT INTO journals VALUES ('2024-02-05', '[\"a\"]', 'old', 1);"
      // A key column of another type stays as it is.
      "CREATE TABLE plan_weeks (date text PRIMARY KEY)");
  open();
  // Converted columns keep their place and unknown ones stay; the missing ones are added at the
  // end, so looking_forward comes after extra here, unlike in a new table.
  EXPECT_EQ(Columns(db_, "journals"), (Rows{{"date", "date", "true"},
                                            {"thankful", "jsonb", "false"},
                                            {"journal", "text", "false"},
                                            {"extra", "integer", "false"},
                                            {"looking_forward", "jsonb", "false"},
                                            {"been_great", "jsonb", "false"},
                                            {"do_better", "jsonb", "false"}}));
  // The text is cast to jsonb with its content kept, extra still holds the stored 1 and not its
  // default 7, and an added column is null in old rows.
  EXPECT_EQ(db_.query("SELECT thankful::text, journal, extra::text, looking_forward FROM journals"),
            (Rows{{"[\"a\"]", "old", "1", std::nullopt}}));
  // The key's type is left alone, yet the missing items column is still added.
  EXPECT_EQ(Columns(db_, "plan_weeks"),
            (Rows{{"date", "text", "true"}, {"items", "jsonb", "false"}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

// Search reads every entry an index has not merged yet, so each of its indexes keeps few,
// the one an earlier start made without the setting as well.
TEST_F(MigrationTest, SearchIndexesKeepFewPendingEntries) {
  db_.exec(
      "CREATE TABLE journals (date date PRIMARY KEY, journal text);"
      "CREATE INDEX journals_journal_search ON journals USING gin (to_tsvector('simple', "
      "journal))");
  open();
  // The first count takes all search indexes, the second those with the limit of 64 kB. Had the
  // earlier index kept its old options, the result would be 14 and 13. The backslash makes LIKE
  // take the underscore literally instead of as any character.
  EXPECT_EQ(db_.query("SELECT count(*), count(*) FILTER (WHERE reloptions = "
                      "'{gin_pending_list_limit=64}') FROM pg_class WHERE relkind = 'i' AND "
                      "relname LIKE '%\\_search'"),
            (Rows{{"14", "14"}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

TEST_F(MigrationTest, FailingStepIsLoggedAndTheOthersGoOn) {
  // The stored value cannot be cast to jsonb, so converting this one column must fail.
  db_.exec(
      "CREATE TABLE plan_days (date date PRIMARY KEY, morning text);"
      "INSERT INTO plan_days VALUES ('2024-02-05', 'not json')");
  open();
  auto entries = statements_.plain();
  // One entry means that nothing else failed; it holds both the statement and the server's
  // message.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Contains(entries[0], "ALTER TABLE plan_days ALTER COLUMN morning TYPE JSONB"));
  EXPECT_TRUE(Contains(entries[0], "invalid input syntax for type json"));
  // The step's other columns and the later tables are still there.
  EXPECT_EQ(Columns(db_, "plan_days").size(), 7u);
  // inboxes is the last table made, so its presence shows that the steps after the failure ran.
  EXPECT_EQ(db_.query("SELECT count(*) FROM pg_class WHERE relname = 'inboxes'"), (Rows{{"1"}}));
  EXPECT_EQ(log_.messages(), Lines{"Connected to database."});
}

// A role that neither owns the database nor may create in its schema: the store still
// opens, and one process-log line names exactly the tables that are missing and the role,
// after the line that says search is off (the role cannot create its extension either).
TEST_F(MigrationTest, TablesThatCannotBeMadeAreNamedInOneLine) {
  const test_support::TestRole role;
  // Same database, other login: db_ itself keeps its own rights for the checks and for making
  // tables later.
  database::ConnectionSettings settings = db_.settings();
  settings.user = role.name();
  settings.password = role.password();
  const auto missingLine = [&] {
    const Lines lines = log_.messages();
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Connected to database.");
    EXPECT_TRUE(lines.size() == 3 && lines[1].starts_with("Search is off"));
    // With any other number of lines this stays empty, so the checks on the text fail too.
    std::string line = lines.size() == 3 ? lines.back() : "";
    EXPECT_TRUE(Contains(line, role.name()));
    EXPECT_TRUE(Contains(line, "own the database " + db_.name()));
    return line;
  };

  open(settings);
  // The match starts at the word "tables", so no other name can stand before journals.
  EXPECT_TRUE(Contains(missingLine(),
                       "tables journals, plan_days, plan_weeks, plan_months, tracking_categories, "
                       "tracking_items, inboxes,"));
  EXPECT_FALSE(statements_.errors().empty());
  auto missing = Run(store_->MissingTables());
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->size(), 7u);

  // Tables the superuser made are there, whoever may use them.
  db_.exec("CREATE TABLE journals (date date PRIMARY KEY); CREATE TABLE inboxes (id int)");
  log_.clear();
  // Both tables lack most of their columns and belong to another role, but a table counts as
  // missing only when it does not exist.
  open(settings);
  // Ending the match in "which" shows that no name follows tracking_items.
  EXPECT_TRUE(Contains(missingLine(),
                       "tables plan_days, plan_weeks, plan_months, tracking_categories, "
                       "tracking_items, which"));
  missing = Run(store_->MissingTables());
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(*missing, (Lines{"plan_days", "plan_weeks", "plan_months", "tracking_categories",
                             "tracking_items"}));

  // Their owner's start makes the rest, and says nothing of tables.
  log_.clear();
  open();
  // The line about search is gone as well, since this login may create what search needs.
  EXPECT_EQ(log_.messages(), Lines{"Connected to database."});
  missing = Run(store_->MissingTables());
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(*missing, Lines{});
}

}  // namespace
}  // namespace db_tests
