# Fails when a source of a layer names a header through "..": such a path leaves the
# folders that the layer's include path shows (through a link's parent, or from the
# including file's own folder) and so could reach a layer it may not use.
# Run with -DROOT=<source tree> -DDIRS=<folders of the layers, ;-separated>.
set(found)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.hpp)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
    foreach(line ${lines})
      list(APPEND found "${file}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "Includes that climb out of their layer's folders:\n${text}")
endif()
