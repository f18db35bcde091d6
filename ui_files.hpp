#pragma once

#include "http/static_files.hpp"

#include <span>

namespace app {

// The browser front end's files (web/), compiled in at build time; served below /ui/.
std::span<const kovoapi::StaticFile> UiFiles();

}  // namespace app
