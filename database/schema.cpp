/*
 * Derives SQL names from record and field names and maps column types to their spellings.
 * TableName builds on SnakeCase and then adds a plural ending. The results feed TableLayout, whose
 * key columns the statement builders look up through keys().
 */
#include "database/schema.hpp"

#include <cctype>

namespace database {
namespace {

// The cast matters: the character functions are undefined for a negative char other than EOF.
bool IsUpper(char c) {
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}
bool IsLower(char c) {
  return std::islower(static_cast<unsigned char>(c)) != 0;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsVowel(char c) {
  return std::string_view("aeiou").find(c) != std::string_view::npos;
}

}  // namespace

std::string SnakeCase(std::string_view name) {
  // A run of capitals is one word (an initialism such as "ID"), except that its last capital
  // starts the next word when lower case follows ("HTTPServer" gives "http_server").
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!IsUpper(c)) {
      out.push_back(c);
      continue;
    }
    bool afterWord = i > 0 && (IsLower(name[i - 1]) ||
                               std::isdigit(static_cast<unsigned char>(name[i - 1])) != 0);
    bool endsInitialism =
        i > 0 && IsUpper(name[i - 1]) && i + 1 < name.size() && IsLower(name[i + 1]);
    if (!out.empty() && out.back() != '_' && (afterWord || endsInitialism)) out.push_back('_');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// "Box" gives "boxes" and "Category" gives "categories", but "Day" gives "days" because a vowel
// stands before the y. The size test keeps a lone "y" from being read before its start.
std::string TableName(std::string_view record) {
  std::string name = SnakeCase(record);
  if (EndsWith(name, "x") || EndsWith(name, "ch") || EndsWith(name, "ss") || EndsWith(name, "sh")) {
    name += "es";
  } else if (name.size() >= 2 && name.back() == 'y' && !IsVowel(name[name.size() - 2])) {
    name.back() = 'i';
    name += "es";
  } else {
    name += "s";
  }
  return name;
}

std::string_view ColumnTypeSql(models::ColumnType type) {
  switch (type) {
    case models::ColumnType::Serial:
      return "serial";
    case models::ColumnType::Text:
      return "text";
    case models::ColumnType::Date:
      return "date";
    case models::ColumnType::Timestamptz:
      return "timestamptz";
    case models::ColumnType::Jsonb:
      return "JSONB";
  }
  // Reached only by a value outside the enumerators.
  return "text";
}

std::string_view ColumnTypeCatalogName(models::ColumnType type) {
  switch (type) {
    case models::ColumnType::Serial:
      // In PostgreSQL serial is shorthand for an integer column with a sequence, so the catalog
      // reports integer.
      return "integer";
    case models::ColumnType::Text:
      return "text";
    case models::ColumnType::Date:
      return "date";
    case models::ColumnType::Timestamptz:
      return "timestamp with time zone";
    case models::ColumnType::Jsonb:
      return "jsonb";
  }
  return "text";
}

// The pointers lead into columns, in declaration order: they hold only while the layout lives and
// columns is unchanged.
std::vector<const ColumnLayout*> TableLayout::keys() const {
  std::vector<const ColumnLayout*> out;
  for (const ColumnLayout& c : columns) {
    if (c.key) out.push_back(&c);
  }
  return out;
}

}  // namespace database
