#include "kovoapi/api_archive.hpp"

#include "kovoapi/archive_json_writer.hpp"
#include "kovoapi/archive_markdown_writer.hpp"
#include "kovoapi/controller.hpp"
#include "kovoapi/query.hpp"

#include "common/process_log.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kovoapi {
namespace {

// An export under way and the writer of its document.
template <class Writer>
struct Exporting {
  explicit Exporting(std::unique_ptr<ArchiveExport> records) : records(std::move(records)) {}
  // The sink points into this one.
  Exporting(const Exporting&) = delete;
  Exporting& operator=(const Exporting&) = delete;

  std::unique_ptr<ArchiveExport> records;
  Writer writer;
  const ArchiveSink sink{
      [this](const ArchiveDay& day) { writer.Day(day); },
      [this](const PlanWeek& week) { writer.Week(week); },
      [this](const TrackingCategory& category) { writer.Category(category); },
      [this](const InboxItem& note) { writer.Note(note); },
  };
  bool lineFeed = false;  // the document ends with a line feed of the answer's own
};

// The next part of the document into part; the failure, when the records could not be read.
template <class Writer>
boost::asio::awaitable<std::optional<ServiceResult>> NextPart(Exporting<Writer>& e,
                                                              BodyPieces& part) {
  ServiceResult result = co_await e.records->Next(e.sink);
  if (result.Err) co_return result;
  part.Append(e.writer.Take());
  if (e.records->Done()) {
    part.Append(std::move(e.writer).Finish());
    // JSON answers end with a line feed; a Markdown document ends with one already.
    if (e.lineFeed) part.Append("\n");
  }
  co_return std::nullopt;
}

// A free coroutine holding the export, which outlives the handler: the answer asks for its
// parts after the handler has returned.
template <class Writer>
boost::asio::awaitable<StreamStep> StreamPart(std::shared_ptr<Exporting<Writer>> e,
                                              BodyPieces& part) {
  if (std::optional<ServiceResult> failed = co_await NextPart(*e, part)) {
    common::Log("Cut off an export: " + failed->Err->text());
    co_return StreamStep::kCut;
  }
  co_return e->records->Done() ? StreamStep::kEnd : StreamStep::kMore;
}

// Answers the document a Writer writes of every record, as a download, sent a part at a time:
// the first part is read before the answer's head, so that a store that fails at once is
// answered 500; one that fails later cuts the answer off.
template <class Writer>
boost::asio::awaitable<void> Export(ArchiveApiServicer& service, const ErrorHandler& errorHandler,
                                    Request& r, ResponseWriter& w, std::string contentType,
                                    std::string_view fileName, bool lineFeed) {
  auto e = std::make_shared<Exporting<Writer>>(service.ExportRecords(Writer::Passes()));
  e->lineFeed = lineFeed;
  BodyPieces first;
  if (std::optional<ServiceResult> failed = co_await NextPart(*e, first)) {
    WriteServiceResult(w, r, errorHandler, *failed);
    co_return;
  }
  w.status = 200;
  w.setHeader("Content-Type", std::move(contentType));
  w.setHeader("Content-Disposition", "attachment; filename=\"" + std::string(fileName) + "\"");
  w.body.clear();
  w.pieces = std::move(first);
  if (e->records->Done()) co_return;
  w.stream = [e](BodyPieces& part) { return StreamPart(e, part); };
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
