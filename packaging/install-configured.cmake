# Runs at install time, when CMAKE_INSTALL_PREFIX is the prefix the files will live
# under (cmake --install --prefix, or /usr in the package) and DESTDIR, if set, the
# staging root: the units name the installed paths.
set(KOVO_SBINDIR "${CMAKE_INSTALL_PREFIX}/${KOVO_SBINDIR_NAME}")
set(KOVO_SCRIPTDIR "${CMAKE_INSTALL_PREFIX}/lib/kovo-backend")
set(KOVO_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/kovo-backend")
foreach(unit kovo-backend.service kovo-backend-backup.service)
  configure_file("${KOVO_PACKAGING_SOURCE}/${unit}.in" "${KOVO_PACKAGING_BINARY}/units/${unit}" @ONLY)
  file(INSTALL "${KOVO_PACKAGING_BINARY}/units/${unit}"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endforeach()

# The env file holds the password once edited: it is made only where none is yet.
if(EXISTS "$ENV{DESTDIR}/etc/kovo/kovo.env")
  message(STATUS "Keeping: $ENV{DESTDIR}/etc/kovo/kovo.env")
else()
  file(INSTALL "${KOVO_PACKAGING_SOURCE}/kovo.env" DESTINATION /etc/kovo
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
