# Packages of the installed prefix, made by CPack (`cpack` in the build folder):
#   Linux: tv-host_VERSION_amd64.deb and tv-host-VERSION-Linux.tar.gz
#   Windows: tv-host-VERSION-win64.zip, with a text that says where CEF's files go
set(CPACK_PACKAGE_NAME tv-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The TV host authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Off-screen browser that streams a video player's frames to an owner")
set(CPACK_PACKAGE_DESCRIPTION
"The TV host runs one off-screen browser of 960 x 540 pixels, shows a web
video player page in it and streams every painted frame into a named
shared-memory block, where an owner application (a game, a kiosk, a video
wall) reads it and steers the player. This package holds the host with its
Chromium engine, the owner tool tv-owner, and the owner library libtvowner
with its C header, pkg-config and CMake files, and the Python and C#
bindings as sources.")
# A placeholder address until the project names its maintainers.
set(TV_PACKAGE_MAINTAINER "TV host maintainers <tv-host@example.org>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${TV_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/CEF-FILES.txt DESTINATION ${TV_INSTALL_HOSTDIR})
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # What the programs load: the libraries that dpkg-shlibdeps finds in them, and the
  # two programs that the engine starts (Chromium, and Xvfb for it to draw on).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, xvfb")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The owner library's shlibs entry, and the loader's cache refreshed by dpkg's
  # ldconfig trigger (CPack's own shlibs would call ldconfig from a postinst instead).
  # The host writes its event log (and the self-test its results) into its own folder,
  # which dpkg does not know about: removing the package removes them too.
  set(TV_PACKAGED_HOSTDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${TV_INSTALL_HOSTDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postrm.in ${PROJECT_BINARY_DIR}/debian/postrm @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/debian/triggers
                 COPYONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postrm
      ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
  # Debian wants the copyright and a compressed changelog in the package's doc folder.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
                 @ONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog RESULT_VARIABLE _gzip_failed)
  if(_gzip_failed)
    message(FATAL_ERROR "gzip could not compress the package's changelog")
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # tv-owner's manual page, compressed as Debian wants it.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/tv-owner.1 ${PROJECT_BINARY_DIR}/debian/tv-owner.1
                 COPYONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/tv-owner.1 RESULT_VARIABLE _gzip_failed)
  if(_gzip_failed)
    message(FATAL_ERROR "gzip could not compress the manual page")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/debian/tv-owner.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

include(CPack)
