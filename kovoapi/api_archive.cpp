#include "kovoapi/api_archive.hpp"

#include "kovoapi/archive_json_writer.hpp"
#include "kovoapi/archive_markdown_writer.hpp"
#include "kovoapi/controller.hpp"
#include "kovoapi/query.hpp"

#include <string>
#include <utility>

namespace kovoapi {
namespace {

// Hands every record to a Writer and answers the document it wrote, as a download.
template <class Writer>
boost::asio::awaitable<void> Export(ArchiveApiServicer& service, const ErrorHandler& errorHandler,
                                    Request& r, ResponseWriter& w, std::string contentType,
                                    std::string_view fileName, bool lineFeed) {
  Writer writer;
  const ArchiveSink sink{
      [&writer](const ArchiveDay& day) { writer.Day(day); },
      [&writer](const PlanWeek& week) { writer.Week(week); },
      [&writer](const TrackingCategory& category) { writer.Category(category); },
      [&writer](const InboxItem& note) { writer.Note(note); },
  };
  const ServiceResult result = co_await service.ExportRecords(sink);
  if (result.Err) {
    WriteServiceResult(w, r, errorHandler, result);
    co_return;
  }
  w.status = result.Response.Code;
  w.setHeader("Content-Type", std::move(contentType));
  w.setHeader("Content-Disposition", "attachment; filename=\"" + std::string(fileName) + "\"");
  w.body.clear();
  w.pieces = std::move(writer).Finish();
  // JSON answers end with a line feed; a Markdown document ends with one already.
  if (lineFeed) w.pieces.Append("\n");
}

}  // namespace

ArchiveApiController::ArchiveApiController(std::shared_ptr<ArchiveApiServicer> s)
    : service(std::move(s)), errorHandler(DefaultErrorHandler) {}

kovoapi::Routes ArchiveApiController::Routes() const {
  auto self = shared_from_this();
  return {
      {"ExportRecords", "GET", "/api/v1/export",
       [self](Request& r, ResponseWriter& w) { return self->ExportRecords(r, w); }},
      {"ImportRecords", "POST", std::string(kImportPath),
       [self](Request& r, ResponseWriter& w) { return self->ImportRecords(r, w); }},
  };
}

boost::asio::awaitable<void> ArchiveApiController::ExportRecords(Request& r,
                                                                 ResponseWriter& w) const {
  common::Result<QueryValues> query = ParseQuery(r.query, {"format"});
  const std::string format = query && query->contains("format") ? (*query)["format"] : "json";
  if (query && format != "json" && format != "markdown")
    query = common::Error("query parameter \"format\" is neither \"json\" nor \"markdown\"",
                          common::ErrorKind::Parsing);
  if (!query) {
    errorHandler(w, r, query.error(), nullptr);
    co_return;
  }
  if (format == "markdown") {
    co_await Export<ArchiveMarkdownWriter>(*service, errorHandler, r, w,
                                           "text/markdown; charset=UTF-8", "planner.md", false);
  } else {
    co_await Export<ArchiveJsonWriter>(*service, errorHandler, r, w,
                                       "application/json; charset=UTF-8", "planner.json", true);
  }
}

boost::asio::awaitable<void> ArchiveApiController::ImportRecords(Request& r,
                                                                 ResponseWriter& w) const {
  auto archive = ReadRecord<Archive>(r, w, errorHandler, AssertArchiveRequired);
  if (!archive) co_return;
  WriteServiceResult(w, r, errorHandler, co_await service->ImportRecords(std::move(*archive)));
}

std::shared_ptr<Router> NewArchiveApiController(std::shared_ptr<ArchiveApiServicer> s) {
  return std::make_shared<ArchiveApiController>(std::move(s));
}

}  // namespace kovoapi
