/*
 * Finds headers and path variables by linear search, the first match winning, and replaces
 * response headers. Header names match without regard to letter case, variable names exactly.
 */
#include "kovoapi/http.hpp"

#include <algorithm>
#include <cctype>

namespace kovoapi {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers)
    if (EqualsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

std::string_view Request::var(std::string_view name) const {
  for (const auto& [key, value] : vars)
    if (key == name) return value;
  // An absent variable and an empty one look the same to the caller.
  return {};
}

void ResponseWriter::setHeader(std::string_view name, std::string value) {
  // Drops each header of that name, so one remains after the append; a pointer header() gave for
  // it earlier no longer holds.
  std::erase_if(headers, [&](const Header& h) { return EqualsNoCase(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

const std::string* ResponseWriter::header(std::string_view name) const {
  for (const Header& h : headers)
    if (EqualsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

}  // namespace kovoapi
