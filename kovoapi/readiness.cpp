/*
 * Turns the stop flag and the table check into a probe's answer; the first case that applies
 * decides.
 */
#include "kovoapi/readiness.hpp"

#include "kovoapi/json_writer.hpp"

namespace kovoapi {

ProbeAnswer Readiness(bool stopping,
                      const common::Result<std::vector<std::string>>& missingTables) {
  if (stopping) return {503, R"({"ready":false,"reason":"stopping"})"};
  // Must come before the list is looked at, since an error holds none.
  if (!missingTables) return {503, R"({"ready":false,"reason":"database unreachable"})"};
  if (missingTables->empty()) return {200, R"({"ready":true})"};
  std::string body = R"({"ready":false,"reason":"tables missing","missing":)";
  AppendJson(body, *missingTables);
  body += '}';
  return {503, std::move(body)};
}

}  // namespace kovoapi
