# Writes a C++ source holding the bytes and entity tags of files, so that the binary
# serves them with nothing installed beside it. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<dir> -DFILES=<served=source,...> -P embed_files.cmake
# Each entry names the path a file is served under and its source, relative to SOURCE_DIR.
#
# The service worker (served as sw.js) is compiled in with "@UI_BUILD@" replaced by a
# hash of every other file and ["@UI_FILES@"] by the list of the page's files it keeps on
# the device, so that each build of the page is a new worker with a cache of its own.
string(REPLACE "," ";" entries "${FILES}")
set(worker "sw.js")
set(build_hashes "")
set(page_files "\"./\"")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} served)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 source)
  if(NOT served STREQUAL worker)
    file(SHA256 "${SOURCE_DIR}/${source}" hash)
    string(APPEND build_hashes "${served}=${hash};")
    # The API description is no part of the page.
    if(NOT served MATCHES "\\.yaml$" AND NOT served STREQUAL "index.html")
      string(APPEND page_files ", \"${served}\"")
    endif()
  endif()
endforeach()
string(SHA256 build "${build_hashes}")
string(SUBSTRING "${build}" 0 16 build)

set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} served)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 source)
  set(path "${SOURCE_DIR}/${source}")
  if(served STREQUAL worker)
    file(READ "${path}" text)
    string(REPLACE "\"@UI_BUILD@\"" "\"${build}\"" text "${text}")
    string(REPLACE "[\"@UI_FILES@\"]" "[${page_files}]" text "${text}")
    set(path "${OUTPUT}.${worker}")
    file(WRITE "${path}" "${text}")
  endif()
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  file(SHA256 "${path}" hash)
  string(SUBSTRING "${hash}" 0 32 tag)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps the array of an empty file valid; it is not part of the file.
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table
    "    {\"${served}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}, \"\\\"${tag}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the files it serves; rebuilt when one of them changes.
#include \"ui_files.hpp\"

namespace app {
namespace {

${arrays}
const kovoapi::StaticFile kFiles[] = {
${table}};

}  // namespace

std::span<const kovoapi::StaticFile> UiFiles() {
  return kFiles;
}

}  // namespace app
")
file(WRITE "${OUTPUT}" "${content}")
