#include "http/path.hpp"

#include "common/text.hpp"

namespace kovoapi {
namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  common::AppendHex(out, c, 2, common::HexDigits::Upper);
}

bool IsPathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    // Absolute form: "http://host/path?query".
    std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      std::size_t path = target.find_first_of("/?", scheme + 3);
      target = path == std::string_view::npos ? std::string_view{} : target.substr(path);
    }
  }
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return TargetParts{target, {}};
  return TargetParts{target.substr(0, mark), target.substr(mark + 1)};
}

std::optional<std::string> DecodePercent(std::string_view text) {
  std::string out;
  if (!DecodePercent(text, out)) return std::nullopt;
  return out;
}

bool DecodePercent(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = common::HexValue(text[i + 1]);
    int low = common::HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  if (out.empty() || path.ends_with('/')) out.push_back('/');
  return out;
}

bool IsCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (slash == std::string_view::npos) return segment != "." && segment != "..";
    if (segment.empty() || segment == "." || segment == "..") return false;
    rest.remove_prefix(slash + 1);
  }
}

std::string EscapePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (IsPathByte(byte))
      out.push_back(c);
    else
      AppendEscaped(out, byte);
  }
  return out;
}

std::string EscapeNonAscii(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F)
      AppendEscaped(out, byte);
    else
      out.push_back(c);
  }
  return out;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

PathPattern::PathPattern(std::string_view pattern) : endsWithSlash_(pattern.ends_with('/')) {
  while (!pattern.empty()) {
    std::size_t open = pattern.find('{');
    std::size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      pieces_.push_back(Piece{std::string(pattern), false});
      break;
    }
    if (open > 0) pieces_.push_back(Piece{std::string(pattern.substr(0, open)), false});
    pieces_.push_back(Piece{std::string(pattern.substr(open + 1, close - open - 1)), true});
    pattern.remove_prefix(close + 1);
  }
}

bool PathPattern::Match(std::string_view path, PathVars& vars) const {
  vars.clear();
  return MatchFrom(0, path, vars, false);
}

bool PathPattern::MatchWithSlash(std::string_view path, PathVars& vars) const {
  vars.clear();
  // The slash added can only stand for the pattern's last, for no variable takes a slash.
  return endsWithSlash_ && MatchFrom(0, path, vars, true);
}

bool PathPattern::MatchFrom(std::size_t i, std::string_view path, PathVars& vars,
                            bool slashAdded) const {
  if (i == pieces_.size()) return path.empty();
  const Piece& piece = pieces_[i];
  if (!piece.variable) {
    std::string_view text = piece.text;
    if (slashAdded && i + 1 == pieces_.size()) text.remove_suffix(1);
    if (!path.starts_with(text)) return false;
    return MatchFrom(i + 1, path.substr(text.size()), vars, slashAdded);
  }
  std::size_t limit = path.find('/');
  if (limit == std::string_view::npos) limit = path.size();
  // Longest first, so a variable followed by literal text behaves as a greedy pattern would.
  for (std::size_t n = limit; n >= 1; --n) {
    vars.emplace_back(piece.text, std::string(path.substr(0, n)));
    if (MatchFrom(i + 1, path.substr(n), vars, slashAdded)) return true;
    vars.pop_back();
  }
  return false;
}

}  // namespace kovoapi
