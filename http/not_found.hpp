#pragma once

#include "http/http.hpp"

namespace kovoapi {

// The 404 of a path that neither a route nor a file of the site answers: the same text
// whichever looked last.
void NotFound(ResponseWriter& w);

}  // namespace kovoapi
