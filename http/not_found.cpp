#include "http/not_found.hpp"

namespace kovoapi {

void NotFound(ResponseWriter& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.status = 404;
  w.body = "404 page not found\n";
}

}  // namespace kovoapi
