/*
 * Answers a text search one page at a time. SearchRecords checks the parameters it knows before it
 * asks the store, and turns the hits into API results with their snippets cut into plain and
 * marked pieces. Pages are chained by a cursor that names the last hit sent: CursorText writes it,
 * the client sends it back, and ParseCursor turns it into the place the next page starts after. No
 * state is kept here between pages.
 */
#include "service/api_search_service.hpp"

#include "kovoapi/helpers.hpp"
#include "kovoapi/model_search_hit.hpp"
#include "kovoapi/routers.hpp"

#include "common/text.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace service {
namespace {

constexpr std::int32_t kDefaultLimit = 20;
constexpr std::int32_t kMaxLimit = 100;
// Longer texts are no search a person types, and each word costs the statement a term.
constexpr std::size_t kMaxTextBytes = 256;

kovoapi::ServiceResult Refused(std::string text) {
  return kovoapi::ServiceResult{kovoapi::Response(400), common::Error(std::move(text))};
}

// The pointer leads into query and lasts only as long as it does. Null means absent; a parameter
// given empty is found as an empty string.
const std::string* Find(const kovoapi::QueryValues& query, std::string_view name) {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

// A cursor is the place of the last hit of a page: "group.order.field.key", the key's bytes
// in lowercase hexadecimal so that any category name travels in a query unchanged.
std::string CursorText(const SearchPlace& place) {
  // Group 1, order 2, field 3 and key "ab" give 1.2.3.6162.
  std::string text = std::to_string(place.Group) + "." + std::to_string(place.Order) + "." +
                     std::to_string(place.Field) + ".";
  for (char c : place.Key) common::AppendHex(text, static_cast<unsigned char>(c), 2);
  return text;
}

common::Result<SearchPlace> ParseCursor(std::string_view text) {
  const common::Error refused("the cursor is not one this server gave");
  std::int32_t numbers[3];
  // Each number must end in a dot, so what is left after three dots is the key, which may be
  // empty.
  for (std::int32_t& number : numbers) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return refused;
    common::Result<std::int32_t> n = kovoapi::parseInt32Parameter(text.substr(0, dot), true);
    if (!n) return refused;
    number = *n;
    text.remove_prefix(dot + 1);
  }
  // An even length is what keeps text[i + 1] below within the text.
  if (numbers[0] < 0 || numbers[0] > 1 || text.size() % 2 != 0) return refused;
  // Only the lowercase digits CursorText writes, so that one place has one cursor.
  const auto digit = [](char c) { return c >= 'A' && c <= 'F' ? -1 : common::HexValue(c); };
  std::string key;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return refused;
    key.push_back(static_cast<char>(high * 16 + low));
  }
  return SearchPlace{numbers[0], numbers[1], numbers[2], std::move(key)};
}

// The snippet in pieces, the marked words at odd places.
std::vector<std::string> SnippetPieces(std::string_view snippet) {
  // One piece is open from the start, so a snippet that begins with a mark has an empty first
  // piece and the marked ones keep their odd index.
  std::vector<std::string> pieces(1);
  for (char c : snippet) {
    const bool marked = pieces.size() % 2 == 0;
    // A mark opens a marked piece, or closes one; a stray mark is dropped.
    if (c == (marked ? '\x03' : '\x02')) {
      pieces.emplace_back();
    } else if (c != '\x02' && c != '\x03') {
      pieces.back().push_back(c);
    }
  }
  // Closes a mark left open, so the count is always odd: a, opening mark, b gives "a", "b" and "".
  if (pieces.size() % 2 == 0) pieces.emplace_back();
  return pieces;
}

}  // namespace

SearchApiService::SearchApiService(std::shared_ptr<DataStore> ds,
                                   std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

kovoapi::ServiceAwaitable SearchApiService::SearchRecords(kovoapi::QueryValues query) {
  SearchQuery search;
  const std::string* text = Find(query, "q");
  if (text == nullptr || text->find_first_not_of(" \t\r\n") == std::string::npos)
    co_return Refused("query parameter \"q\" is missing or blank");
  // The size counts bytes, not characters: 129 letters of two bytes each make 258 and are refused.
  if (text->size() > kMaxTextBytes)
    co_return Refused("query parameter \"q\" is longer than " + std::to_string(kMaxTextBytes) +
                      " bytes");
  if (text->find('\0') != std::string::npos)
    co_return Refused("query parameter \"q\" holds U+0000");
  search.Text = *text;
  if (const std::string* limit = Find(query, "limit")) {
    common::Result<std::int32_t> n = kovoapi::parseInt32Parameter(*limit, true);
    // Out of range is refused, not clamped: 0 and 101 both answer 400.
    if (!n || *n < 1 || *n > kMaxLimit)
      co_return Refused("query parameter \"limit\" is not a number from 1 to " +
                        std::to_string(kMaxLimit));
    search.Limit = *n;
  } else {
    search.Limit = kDefaultLimit;
  }
  for (const char* name : {"before", "after"}) {
    const std::string* date = Find(query, name);
    if (date == nullptr) continue;
    common::Result<common::TimePoint> day = mapper->StringToDate(*date);
    if (!day) co_return Refused(day.error().text());
    (std::string_view(name) == "before" ? search.Before : search.After) = *day;
  }
  if (const std::string* cursor = Find(query, "cursor")) {
    common::Result<SearchPlace> place = ParseCursor(*cursor);
    if (!place) co_return Refused(place.error().text());
    search.From = *place;
  }
  // Asked only after the parameters, so a bad one is answered 400 even where the store cannot
  // search.
  if (std::optional<common::Error> off = ds->SearchUnavailable()) {
    co_return kovoapi::ServiceResult{kovoapi::Response(501),
                                     common::Error("search is not available: " + off->text())};
  }
  // Kept apart because search.Limit is raised next and search is then moved away.
  const std::int32_t limit = search.Limit;
  ++search.Limit;  // one more tells whether another page follows
  common::Result<std::vector<SearchHit>> hits = co_await ds->Search(std::move(search));
  if (!hits) co_return kovoapi::ServiceResult{kovoapi::Response(500), hits.error()};
  kovoapi::SearchResults results;
  results.Hits.emplace();
  for (std::size_t i = 0; i < hits->size(); ++i) {
    SearchHit& hit = (*hits)[i];
    if (i == static_cast<std::size_t>(limit)) {
      // With a limit of 20, hit 20, counted from 0, exists only if 21 came. The cursor names hit
      // 19, the last one sent, so the next page can begin with the one dropped here. The loop
      // moves other fields out of a hit but leaves its Place whole.
      results.Next = CursorText((*hits)[i - 1].Place);
      break;
    }
    // A hit with a date carries number 0, and one without carries an empty date.
    results.Hits->push_back({std::move(hit.Kind), hit.Date ? mapper->DateToString(*hit.Date) : "",
                             hit.Date ? 0 : hit.Number, std::move(hit.Field),
                             SnippetPieces(hit.Snippet)});
  }
  co_return kovoapi::ServiceResult{kovoapi::Response(200, results), std::nullopt};
}

std::shared_ptr<kovoapi::SearchApiServicer> NewSearchApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<SearchApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
