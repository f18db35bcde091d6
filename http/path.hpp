#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovoapi {

// A request target split at the first "?": the path as sent (the scheme and
// authority of an absolute target left out) and the raw query without "?".
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts SplitTarget(std::string_view target);

// Resolves percent escapes; none when an escape is malformed.
std::optional<std::string> DecodePercent(std::string_view text);
// The same into out, which keeps its room; false when an escape is malformed.
bool DecodePercent(std::string_view text, std::string& out);

// The clean form of a path: a leading "/", runs of "/" merged, "." and ".."
// segments resolved, a final "/" kept (except on the root).
std::string CleanPath(std::string_view path);

// Whether the path is its own clean form, as CleanPath would give it, found without
// building that form.
bool IsCleanPath(std::string_view path);

// A decoded path written back for a URL: bytes outside the unreserved and
// path punctuation characters percent-escaped.
std::string EscapePath(std::string_view path);

// Percent-escapes only bytes that can never stand in a URL as they are:
// non-ASCII bytes, controls and the blank.
std::string EscapeNonAscii(std::string_view text);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string EscapeHtml(std::string_view text);

using PathVars = std::vector<std::pair<std::string, std::string>>;

// A path template: literal text with variables written as {name}, each
// standing for one or more characters other than "/".
class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);

  // Matches a decoded path; on a match vars holds the variables in template order.
  bool Match(std::string_view path, PathVars& vars) const;
  // Matches the path with a slash added at its end, as Match would, without making that path.
  bool MatchWithSlash(std::string_view path, PathVars& vars) const;
  bool endsWithSlash() const { return endsWithSlash_; }

 private:
  struct Piece {
    std::string text;  // literal text, or the variable's name
    bool variable = false;
  };
  // With slashAdded, the path stands for itself with a slash added at its end.
  bool MatchFrom(std::size_t piece, std::string_view path, PathVars& vars, bool slashAdded) const;

  std::vector<Piece> pieces_;
  bool endsWithSlash_;
};

}  // namespace kovoapi
