#include "kovoapi/archive_json_writer.hpp"

#include <string>
#include <utility>

namespace kovoapi {

void ArchiveJsonWriter::Day(const ArchiveDay& day) {
  if (day.Journal) journal_.Add(*day.Journal);
  if (day.Plan) dayPlans_.Add(*day.Plan);
  if (day.Tracking) tracking_.Add(*day.Tracking);
}

BodyPieces ArchiveJsonWriter::Finish() && {
  BodyPieces out;
  std::string version;
  AppendJson(version, kArchiveVersion);
  out.Append("{\"version\":" + version);
  JsonListWriter* lists[] = {&journal_, &dayPlans_, &weekPlans_, &tracking_, &categories_, &inbox_};
  std::size_t i = 0;
  // The keys in the form's own order, after its version.
  ForEachField<Archive>([&](const auto& field) {
    if (field.key == "version") return;
    std::string key = ",";
    AppendJson(key, field.key);
    key += ':';
    out.Append(key);
    out.Append(std::move(*lists[i++]).Finish());
  });
  out.Append("}");
  return out;
}

}  // namespace kovoapi
