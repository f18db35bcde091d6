#pragma once

#include "http/http.hpp"
#include "http/large_body.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kovoapi {

// The path of the import, whose body may be larger than any other's.
inline constexpr std::string_view kImportPath = "/api/v1/import";
// The largest archive an import takes with a request budget of budget bytes: an eighth of
// it, at least the body any request may have and at most 64 MiB. An import holds its body
// twice while it reads it and more while it stores it, so one at its largest stays a small
// part of the budget, and a budget of 512 MiB or more takes 64 MiB.
constexpr std::uint64_t ImportBodyLimit(std::size_t budget) {
  constexpr std::uint64_t kMost = std::uint64_t{64} << 20;
  const std::uint64_t eighth = budget / 8;
  return eighth < kBodyLimit ? kBodyLimit : eighth > kMost ? kMost : eighth;
}

// Every record at once: the export of them all as one document, and its import.
class ArchiveApiController : public Router,
                             public std::enable_shared_from_this<ArchiveApiController> {
 public:
  explicit ArchiveApiController(std::shared_ptr<ArchiveApiServicer> s);

  kovoapi::Routes Routes() const override;

  boost::asio::awaitable<void> ExportRecords(Request& r, ResponseWriter& w) const;
  boost::asio::awaitable<void> ImportRecords(Request& r, ResponseWriter& w) const;

 private:
  std::shared_ptr<ArchiveApiServicer> service;
  ErrorHandler errorHandler;
};

std::shared_ptr<Router> NewArchiveApiController(std::shared_ptr<ArchiveApiServicer> s);

}  // namespace kovoapi
