#include "database/statements.hpp"

#include <stdexcept>

namespace database {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Without a declared key the first column serves, so the table must have at least one column. The
// reference leads into the table.
const ColumnLayout& FirstKey(const TableLayout& table) {
  auto keys = table.keys();
  return keys.empty() ? table.columns.front() : *keys.front();
}

// "$n", the statement's n-th parameter. Here and for a row's tuple, a literal is followed by
// an append: g++ 12 at -O2 and above takes a literal + a temporary std::string for a copy
// whose source and target overlap (-Wrestrict), which the hardened build makes an error.
std::string Parameter(std::size_t n) {
  std::string out = "$";
  out += std::to_string(n);
  return out;
}

}  // namespace

// Gives indexes into table.columns. For id (serial), name and created the order is 1, 2, 0, or 1,
// 2 without the serial. A change here moves the parameters as well.
std::vector<std::size_t> UpsertColumnOrder(const TableLayout& table, bool withoutSerial) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].type != models::ColumnType::Serial) order.push_back(i);
  }
  if (!withoutSerial) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (table.columns[i].type == models::ColumnType::Serial) order.push_back(i);
    }
  }
  return order;
}

namespace {

// INSERT INTO the table's columns of order VALUES a tuple of parameters per row.
std::string InsertValuesSql(const TableLayout& table, const std::vector<std::size_t>& order,
                            std::size_t rows) {
  std::vector<std::string> names;
  for (std::size_t i : order) names.push_back(table.columns[i].name);
  std::vector<std::string> tuples;
  std::size_t n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::string> placeholders;
    for (std::size_t i = 0; i < order.size(); ++i) placeholders.push_back(Parameter(++n));
    std::string tuple = "(";
    tuple += Join(placeholders, ", ");
    tuples.push_back(tuple + ")");
  }
  return "INSERT INTO " + table.name + " (" + Join(names, ", ") + ") VALUES " + Join(tuples, ", ");
}

std::string KeyOrder(const TableLayout& table, bool withFirst) {
  const ColumnLayout& first = FirstKey(table);
  std::vector<std::string> order;
  for (const ColumnLayout* k : table.keys()) {
    if (k == &first && !withFirst) continue;
    // The order of texts must not follow the database's collation, which may change.
    order.push_back(table.name + "." + k->name +
                    (k->type == models::ColumnType::Text ? " COLLATE \"C\"" : ""));
  }
  return Join(order, ", ");
}

std::string KeyList(const TableLayout& table) {
  std::vector<std::string> keys;
  for (const ColumnLayout* k : table.keys()) keys.push_back(k->name);
  return Join(keys, ", ");
}

}  // namespace

std::string UpsertSql(const TableLayout& table, std::size_t rows, bool withoutSerial) {
  std::vector<std::size_t> order = UpsertColumnOrder(table, withoutSerial);
  std::vector<std::string> updates;
  for (std::size_t i : order) {
    const ColumnLayout& c = table.columns[i];
    if (!c.key) updates.push_back(c.name + " = EXCLUDED." + c.name);
  }
  std::string sql = InsertValuesSql(table, order, rows) + " ON CONFLICT (" + KeyList(table) + ")";
  if (withoutSerial || updates.empty()) {
    sql += " DO NOTHING";
  } else {
    sql += " DO UPDATE SET " + Join(updates, ", ");
  }
  if (withoutSerial) {
    std::vector<std::string> serials;
    for (const ColumnLayout& c : table.columns) {
      if (c.type == models::ColumnType::Serial) serials.push_back(c.name);
    }
    if (!serials.empty()) sql += " RETURNING " + Join(serials, ", ");
  }
  return sql;
}

std::string InsertSql(const TableLayout& table, std::size_t rows, bool skipTaken) {
  std::string sql = InsertValuesSql(table, UpsertColumnOrder(table, false), rows);
  if (skipTaken) sql += " ON CONFLICT (" + KeyList(table) + ") DO NOTHING";
  return sql;
}

std::string ReadByKeySql(const TableLayout& table) {
  std::string key = table.name + "." + FirstKey(table).name;
  return "SELECT * FROM " + table.name + " WHERE " + key + " = $1 ORDER BY " + key + " LIMIT 1";
}

// The table adds no parameters, so the condition's own numbering starts at $1.
std::string ReadWhereSql(const TableLayout& table, std::string_view condition) {
  return "SELECT * FROM " + table.name + " WHERE " + std::string(condition);
}

std::string ReadAllSql(const TableLayout& table) {
  return "SELECT * FROM " + table.name;
}

std::string ReadAllByKeySql(const TableLayout& table) {
  return ReadAllSql(table) + " ORDER BY " + table.name + "." + FirstKey(table).name;
}

// With several key columns only the first is compared, so one call may delete several rows.
std::string DeleteByKeySql(const TableLayout& table) {
  return "DELETE FROM " + table.name + " WHERE " + table.name + "." + FirstKey(table).name +
         " = $1";
}

std::vector<std::string> SearchConfigurationSql() {
  const std::string name(kSearchConfiguration);
  return {
      "CREATE EXTENSION IF NOT EXISTS unaccent",
      // A configuration has no IF NOT EXISTS; two servers starting at once may both create it.
      "DO $$ BEGIN CREATE TEXT SEARCH CONFIGURATION " + name +
          " (COPY = simple); EXCEPTION WHEN unique_violation OR duplicate_object THEN NULL; END "
          "$$",
      "ALTER TEXT SEARCH CONFIGURATION " + name +
          " ALTER MAPPING FOR hword, hword_part, word WITH unaccent, simple",
  };
}

namespace {

std::string SearchedText(const ColumnLayout& c) {
  return "to_tsvector('" + std::string(kSearchConfiguration) + "'::regconfig, " + c.name + ")";
}

bool IsSearched(const ColumnLayout& c) {
  return !c.key && (c.type == models::ColumnType::Text || c.type == models::ColumnType::Jsonb);
}

// The field's text for its snippet: a list's texts (at any depth) joined.
std::string SnippetSource(const ColumnLayout& c) {
  if (c.type != models::ColumnType::Jsonb) return c.name;
  return "(SELECT string_agg(v #>> '{}', ' · ') FROM jsonb_path_query(" + c.name +
         ", 'strict $.**') AS v WHERE jsonb_typeof(v) = 'string')";
}

// SnippetSource's text for ts_headline: without the bytes that mark the matches.
// ts_headline drops whatever its parser takes for a tag, and a tag begins with '<', so each
// '<' goes in as 0x01 0x04, which the parser takes for blanks as it does '<' outside a tag;
// 0x01 itself goes in as 0x01 0x05. SnippetText undoes both.
std::string SnippetInput(const std::string& source) {
  return "replace(replace(translate(" + source +
         R"(, E'\x02\x03', ''), E'\x01', E'\x01\x05'), '<', E'\x01\x04'))";
}

// The snippet of SnippetSource's text as stored. Every 0x01 there begins one of the two pairs,
// so undoing them in the reverse order brings back a stored 0x01 0x04 too.
std::string SnippetText(const std::string& headline) {
  return "replace(replace(" + headline + R"(, E'\x01\x04', '<'), E'\x01\x05', E'\x01'))";
}

// A tsquery of the words of $1, each a prefix, all of them required. The words are those of
// the configuration, quoted for to_tsquery.
std::string PrefixQuery(const std::string& config) {
  return R"(SELECT to_tsquery('simple', string_agg('''' || replace(replace(w, '\', '\\'), '''', '''''') || ''':*', ' & ')) AS q FROM unnest(tsvector_to_array(to_tsvector()" +
         config + ", $1::text))) AS w";
}

}  // namespace

std::vector<std::string> SearchIndexSql(const std::vector<SearchedTable>& tables) {
  // Every search reads all of an index's entries that are not merged into it yet: with the
  // default of 4 MiB of them, that was most of a search's time on an archive just written.
  // 64 kB (the least there can be) still lets writes add entries in batches.
  const std::string pending = " (gin_pending_list_limit = 64)";
  std::vector<std::string> out;
  for (const SearchedTable& t : tables) {
    for (const ColumnLayout& c : t.table->columns) {
      if (!IsSearched(c)) continue;
      const std::string index = t.table->name + "_" + c.name + "_search";
      out.push_back("CREATE INDEX IF NOT EXISTS " + index + " ON " + t.table->name +
                    " USING gin (" + SearchedText(c) + ") WITH" + pending);
      out.push_back("ALTER INDEX " + index + " SET" + pending);
    }
  }
  return out;
}

std::string SearchSql(const std::vector<SearchedTable>& tables) {
  const std::string config = "'" + std::string(kSearchConfiguration) + "'::regconfig";
  std::vector<std::string> arms;
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    const SearchedTable& t = tables[ti];
    const ColumnLayout& key = FirstKey(*t.table);
    const bool dated = key.type != models::ColumnType::Serial;
    const std::string day = key.type == models::ColumnType::Timestamptz
                                ? "(" + key.name + " AT TIME ZONE 'UTC')::date"
                                : key.name;
    const std::string group = dated ? "0" : "1";
    // The rest of the record's key parts the records of one date (the values of the
    // categories of a day); the order of its text must not follow the database's collation.
    std::string rest = "''";
    for (const ColumnLayout* k : t.table->keys()) {
      if (k == &key) continue;
      if (k->type != models::ColumnType::Text)
        throw std::logic_error("a searched table's second key must be text: " + t.table->name);
      rest = k->name;
    }
    rest += "::text COLLATE \"C\"";
    const std::string order = dated ? "('0001-01-01'::date - " + day + ")" : "-" + key.name;
    for (std::size_t ci = 0; ci < t.table->columns.size(); ++ci) {
      const ColumnLayout& c = t.table->columns[ci];
      if (!IsSearched(c)) continue;
      const std::string rank = std::to_string(ti * 100 + ci);
      const std::string field =
          t.fieldColumn.empty() ? "'" + c.name + "'::text" : std::string(t.fieldColumn);
      std::string arm = "(SELECT " + group + " AS g, " + order + " AS o, " + rank + " AS r, " +
                        rest + " AS k, '" + std::string(t.kind) + "'::text AS kind, " +
                        (dated ? day : "NULL::date") + " AS day, " + (dated ? "0" : key.name) +
                        " AS num, " + field + " AS field, " + SnippetSource(c) + " AS src FROM " +
                        t.table->name + " WHERE " + SearchedText(c) + " @@ (SELECT q FROM q)";
      if (dated) {
        arm += " AND ($7::date IS NULL OR " + day + " < $7) AND ($8::date IS NULL OR " + day +
               " > $8)";
      } else {
        arm += " AND $7::date IS NULL AND $8::date IS NULL";
      }
      arm += " AND (" + group + ", " + order + ", " + rank + ", " + rest +
             ") > ($2, $3, $4, $9::text COLLATE \"C\") ORDER BY o, k LIMIT $5)";
      arms.push_back(std::move(arm));
    }
  }
  // The snippet is made after the last ORDER BY and LIMIT, for the hits returned only: a
  // common word matches thousands of fields, and preparing each long text for ts_headline
  // before the sort cost more than the rest of the search.
  return "WITH q AS (" + PrefixQuery(config) + ") SELECT kind, day, num, field, " +
         SnippetText("ts_headline(" + config + ", " + SnippetInput("src") +
                     ", (SELECT q FROM q), $6::text)") +
         " AS snippet, g, o, r, k FROM (" + Join(arms, " UNION ALL ") +
         ") AS hits ORDER BY g, o, r, k LIMIT $5";
}

std::string ReadSpanSql(const TableLayout& table) {
  const std::string key = table.name + "." + FirstKey(table).name;
  return ReadAllSql(table) + " WHERE " + key + " >= $1 AND " + key + " < $2 ORDER BY " +
         KeyOrder(table, true);
}

std::string FirstDateFromSql(const std::vector<const TableLayout*>& tables) {
  std::vector<std::string> firsts;
  for (const TableLayout* t : tables) {
    const ColumnLayout& key = FirstKey(*t);
    if (key.type == models::ColumnType::Date) {
      firsts.push_back("SELECT min(" + key.name + ") AS day FROM " + t->name + " WHERE " +
                       key.name + " >= $1");
    } else {
      firsts.push_back("SELECT (min(" + key.name + ") AT TIME ZONE 'UTC')::date AS day FROM " +
                       t->name + " WHERE " + key.name + " >= $2");
    }
  }
  return "SELECT min(day) AS day FROM (" + Join(firsts, " UNION ALL ") + ") AS firsts";
}

std::string KeysAmongSql(const TableLayout& table) {
  const std::string key = table.name + "." + FirstKey(table).name;
  return "SELECT DISTINCT " + key + " FROM " + table.name + " WHERE " + key +
         " = ANY($1) ORDER BY " + key;
}

std::string AdvanceSerialSql(const TableLayout& table) {
  std::string serial;
  for (const ColumnLayout& c : table.columns)
    if (c.type == models::ColumnType::Serial) serial = c.name;
  const std::string sequence =
      "pg_get_serial_sequence('" + table.name + "', '" + serial + "')::regclass";
  return "SELECT setval(" + sequence + ", top) FROM (SELECT max(" + serial + ") AS top FROM " +
         table.name + ") AS numbers WHERE top > coalesce(pg_sequence_last_value(" + sequence +
         "), 0)";
}

std::string DatesWithContentSql(const std::vector<DatedTable>& tables) {
  std::vector<std::string> selects;
  for (const DatedTable& t : tables) {
    const ColumnLayout& key = FirstKey(*t.table);
    const bool isDate = key.type == models::ColumnType::Date;
    const std::string day = isDate ? key.name : "(" + key.name + " AT TIME ZONE 'UTC')::date";
    const std::string range =
        isDate ? "$1 AND " + key.name + " < $2" : "$3 AND " + key.name + " < $4";
    std::vector<std::string> filled;
    for (const ColumnLayout& c : t.table->columns) {
      if (c.key) continue;
      if (c.type == models::ColumnType::Jsonb)
        filled.push_back(c.name + " NOT IN ('null'::jsonb, '[]'::jsonb)");
      else
        filled.push_back(c.name + " <> ''");
    }
    selects.push_back("SELECT DISTINCT " + day + " AS day, " + std::to_string(t.kind) +
                      " AS kind FROM " + t.table->name + " WHERE " + key.name + " >= " + range +
                      " AND (" + Join(filled, " OR ") + ")");
  }
  return Join(selects, " UNION ALL ") + " ORDER BY day, kind";
}

namespace {

std::string FirstKeyIs(const TableLayout& table, std::string_view placeholder) {
  return table.name + "." + FirstKey(table).name + " = " + std::string(placeholder);
}

}  // namespace

std::string RowVersionSql(const TableLayout& table) {
  std::vector<std::string> values;
  for (const ColumnLayout& c : table.columns)
    if (!c.key) values.push_back(c.name);
  return "md5(ROW(" + Join(values, ", ") + ")::text)";
}

std::string ReadVersionedByKeySql(const TableLayout& table) {
  return ReadByKeySql(table).replace(0, std::string_view("SELECT *").size(),
                                     "SELECT *, " + RowVersionSql(table));
}

std::string VersionByKeySql(const TableLayout& table) {
  return "SELECT " + RowVersionSql(table) + " FROM " + table.name + " WHERE " +
         FirstKeyIs(table, "$1");
}

std::string WriteRowSql(const TableLayout& table, RowWrite write) {
  const std::string returning = " RETURNING " + RowVersionSql(table);
  std::string sql = UpsertSql(table, 1);
  if (write == RowWrite::kUpsert) return sql + returning;
  if (write == RowWrite::kInsert)
    return sql.erase(sql.find(" DO UPDATE")) + " DO NOTHING" + returning;
  std::vector<std::string> sets;
  std::vector<std::string> keys;
  std::size_t n = 0;
  for (std::size_t i : UpsertColumnOrder(table, false)) {
    const ColumnLayout& c = table.columns[i];
    std::string placeholder = Parameter(++n);
    if (c.key)
      keys.push_back(table.name + "." + c.name + " = " + placeholder);
    else
      sets.push_back(c.name + " = " + placeholder);
  }
  sql = "UPDATE " + table.name + " SET " + Join(sets, ", ") + " WHERE " + Join(keys, " AND ");
  if (write == RowWrite::kVersion)
    sql += " AND " + RowVersionSql(table) + " = $" + std::to_string(++n);
  return sql + returning;
}

std::string SetVersionSql(const TableLayout& table) {
  const ColumnLayout& first = FirstKey(table);
  std::vector<std::string> others;
  for (const ColumnLayout& c : table.columns)
    if (&c != &first) others.push_back(c.name);
  return "SELECT md5(string_agg(ROW(" + Join(others, ", ") + ")::text, ',' ORDER BY " +
         KeyOrder(table, false) + ")) FROM " + table.name + " WHERE " + FirstKeyIs(table, "$1");
}

std::string ReadSetVersionedSql(const TableLayout& table) {
  // The rows in the order their version takes them, whichever way the database finds them.
  return "SELECT " + table.name + ".*, whole.version FROM " + table.name + ", (" +
         SetVersionSql(table) + ") AS whole (version) WHERE " + FirstKeyIs(table, "$1") +
         " ORDER BY " + KeyOrder(table, false);
}

std::string LockSetSql(const TableLayout& table) {
  return "SELECT pg_advisory_xact_lock('" + table.name +
         "'::regclass::oid::integer, hashtext(extract(epoch FROM $1)::text))";
}

std::string WriteSetSql(const TableLayout& table, std::size_t rows) {
  const std::vector<std::size_t> order = UpsertColumnOrder(table, false);
  auto after = [&](std::size_t i) { return Parameter(rows * order.size() + i); };
  std::string version = SetVersionSql(table);
  version.replace(version.rfind("$1"), 2, after(1));
  std::string sql = "WITH checked AS (SELECT version, CASE " + after(2) +
                    "::text WHEN 'stored' THEN version IS NOT NULL WHEN 'version' THEN "
                    "COALESCE(version, '') = " +
                    after(3) + "::text ELSE true END AS made FROM (" + version +
                    ") AS whole (version))";
  if (rows > 0) {
    // The upsert's rows, taken from a SELECT that gives none when the condition fails.
    const std::string upsert = UpsertSql(table, rows);
    const std::size_t values = upsert.find(" VALUES ");
    const std::size_t conflict = upsert.find(" ON CONFLICT ");
    std::vector<std::string> names;
    for (std::size_t i : order) names.push_back(table.columns[i].name);
    sql += ", written AS (" + upsert.substr(0, values) + " SELECT * FROM (" +
           upsert.substr(values + 1, conflict - values - 1) + ") AS given (" + Join(names, ", ") +
           ") WHERE (SELECT made FROM checked)" + upsert.substr(conflict) + ")";
  }
  return sql + " SELECT version, made FROM checked";
}

}  // namespace database
