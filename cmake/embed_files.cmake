# Writes a C++ source holding the bytes and entity tags of files, so that the binary
# serves them with nothing installed beside it. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<dir> -DFILES=<served=source,...> -P embed_files.cmake
# Each entry names the path a file is served under and its source, relative to SOURCE_DIR.
string(REPLACE "," ";" entries "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} served)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 source)
  set(path "${SOURCE_DIR}/${source}")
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
