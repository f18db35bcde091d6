# Debian's hardening for the build that becomes the package, as dpkg-buildflags gives
# it with every hardening feature on: the stack protector, _FORTIFY_SOURCE, format
# checks, full RELRO and immediate binding (BIND_NOW). The Release build keeps its own
# optimisation level, and no debug information is made for a binary that is stripped.
find_program(KOVO_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(NOT KOVO_DPKG_BUILDFLAGS_PROGRAM)
  message(FATAL_ERROR "KOVO_DPKG_BUILDFLAGS needs dpkg-buildflags (Debian's dpkg-dev): apt-get install dpkg-dev")
endif()

function(kovo_dpkg_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${KOVO_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kovo_dpkg_buildflags(CPPFLAGS cppflags)
kovo_dpkg_buildflags(CXXFLAGS cxxflags)
kovo_dpkg_buildflags(LDFLAGS ldflags)
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
