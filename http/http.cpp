/*
 * Finds and replaces headers by name without regard to case, and looks up request variables by
 * exact name.
 */
#include "http/http.hpp"

#include "common/text.hpp"

namespace kovoapi {

boost::asio::awaitable<void> Answered() {
  co_return;
}

const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers)
    if (common::EqualsIgnoringCase(h.name, name)) return &h.value;
  return nullptr;
}

std::string_view Request::var(std::string_view name) const {
  for (const auto& [key, value] : vars)
    if (key == name) return value;
  // An absent name and a variable with an empty value look the same to the caller.
  return {};
}

void ResponseWriter::setHeader(std::string_view name, std::string value) {
  // Every earlier header of that name is removed first, so exactly one remains, placed last.
  std::erase_if(headers, [&](const Header& h) { return common::EqualsIgnoringCase(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

const std::string* ResponseWriter::header(std::string_view name) const {
  for (const Header& h : headers)
    if (common::EqualsIgnoringCase(h.name, name)) return &h.value;
  return nullptr;
}

}  // namespace kovoapi
