#pragma once

#include "common/error.hpp"

#include <string>
#include <vector>

namespace kovoapi {

// The answer to a readiness probe: 200 when the instance may be sent requests, else 503
// with a short JSON reason.
struct ProbeAnswer {
  int status = 200;
  std::string body;  // JSON, without the line feed
};

// Whether an instance is ready: not once its stop has begun, whatever the database says;
// not while the database does not answer (missingTables an error) or lacks some of its
// tables (their names).
ProbeAnswer Readiness(bool stopping, const common::Result<std::vector<std::string>>& missingTables);

}  // namespace kovoapi
