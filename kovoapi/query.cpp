/*
 * Cuts a raw query at each "&" and collects the decoded names and values in a map, giving up at
 * the first piece that breaks a rule.
 */
#include "kovoapi/query.hpp"

#include "http/path.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace kovoapi {
namespace {

std::optional<std::string> DecodeQueryText(std::string_view text) {
  std::string blanks(text);
  // Done before the percent escapes are resolved, so an escaped plus survives: "a+b%2Bc" becomes
  // "a b+c".
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return DecodePercent(blanks);
}

}  // namespace

common::Result<QueryValues> ParseQuery(std::string_view query,
                                       std::initializer_list<std::string_view> allowed) {
  QueryValues values;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The last piece has no "&": npos + 1 would wrap to 0 and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" divides: "a=b=c" gives a the value "b=c", and a bare "a" has an empty
    // value.
    const std::size_t eq = piece.find('=');
    std::optional<std::string> name = DecodeQueryText(piece.substr(0, eq));
    std::optional<std::string> value =
        DecodeQueryText(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (!name || !value) {
      return common::Error(
          "malformed escape in the query parameter \"" + std::string(piece.substr(0, eq)) + "\"",
          common::ErrorKind::Parsing);
    }
    if (std::find(allowed.begin(), allowed.end(), *name) == allowed.end())
      return common::Error("unknown query parameter \"" + *name + "\"", common::ErrorKind::Parsing);
    if (!values.emplace(*name, std::move(*value)).second)
      return common::Error("query parameter \"" + *name + "\" given twice",
                           common::ErrorKind::Parsing);
  }
  return values;
}

}  // namespace kovoapi
