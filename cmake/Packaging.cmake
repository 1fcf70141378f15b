# Releases: `cmake --build build --target package` makes
#   - a Linux .deb of the tool (its dependencies read from the shared libraries it links), and
#   - a Windows .zip: configurator.exe, the README and the licence texts of what it links in.
# One CPack run, two components; cmake/CPackPerGenerator.cmake gives each generator its own.

set(LICENSE_TEXTS_DIR ${CMAKE_BINARY_DIR}/licenses)
# Qt is linked statically under the LGPL (its text refers to the GPL); libcrypto under the Apache
# licence; zlib and the libraries Qt bundles under their own terms, as Debian records them.
set(_licence_sources
  "Qt-LGPL-3.txt|/usr/share/common-licenses/LGPL-3"
  "Qt-GPL-3.txt|/usr/share/common-licenses/GPL-3"
  "OpenSSL-Apache-2.0.txt|/usr/share/common-licenses/Apache-2.0"
  "zlib.txt|/usr/share/doc/zlib1g/copyright"
  "Qt-bundled-harfbuzz.txt|/usr/share/doc/libharfbuzz0b/copyright"
  "Qt-bundled-freetype.txt|/usr/share/doc/libfreetype6/copyright"
  "Qt-bundled-libpng.txt|/usr/share/doc/libpng16-16/copyright"
  "Qt-bundled-pcre2.txt|/usr/share/doc/libpcre2-16-0/copyright"
  "Qt-bundled-double-conversion.txt|/usr/share/doc/libdouble-conversion3/copyright"
  "Qt-bundled-md4c.txt|/usr/share/doc/libmd4c0/copyright")
set(LICENSE_TEXTS "")
foreach(_entry ${_licence_sources})
  string(REPLACE "|" ";" _pair "${_entry}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _source)
  if(NOT EXISTS "${_source}")
    message(FATAL_ERROR "The licence text ${_source} is missing (scripts/setup.sh installs it)")
  endif()
  configure_file("${_source}" "${LICENSE_TEXTS_DIR}/${_name}" COPYONLY)
  list(APPEND LICENSE_TEXTS "${LICENSE_TEXTS_DIR}/${_name}")
endforeach()

# Linux: the program and its README.
install(TARGETS launcher-configurator RUNTIME DESTINATION bin COMPONENT linux)
install(FILES README.md DESTINATION share/doc/launcher-configurator COMPONENT linux)

# Windows: the one .exe with the texts beside it, in one folder named like the archive.
if(WINDOWS_TOOL)
  # Which sources the statically linked Qt and libcrypto were built from.
  file(READ ${QT_WINDOWS_PREFIX}/VERSIONS _versions)
  file(WRITE ${LICENSE_TEXTS_DIR}/SOURCES.txt
    "configurator.exe links Qt and OpenSSL's libcrypto statically. They were built with MinGW-w64\n"
    "from these Debian source packages (apt-get source <package>=<version>) by\n"
    "scripts/build-qt-windows.sh of the tool's sources:\n\n${_versions}")
  list(APPEND LICENSE_TEXTS ${LICENSE_TEXTS_DIR}/SOURCES.txt)
  set(_top LauncherConfigurator-${PROJECT_VERSION}-win64)
  install(PROGRAMS ${WINDOWS_TOOL_BIN_DIR}/configurator.exe DESTINATION ${_top} COMPONENT windows)
  install(FILES README.md DESTINATION ${_top} COMPONENT windows)
  install(FILES ${LICENSE_TEXTS} DESTINATION ${_top}/licenses COMPONENT windows)
endif()

set(CPACK_PACKAGE_NAME launcher-configurator)
set(CPACK_PACKAGE_VENDOR "Launcher configurator developers")
set(CPACK_PACKAGE_CONTACT "Launcher configurator developers <maintainers@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes game launchers, server lists and update lists for game server operators")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_LINUX_PACKAGE_NAME launcher-configurator)
set(CPACK_DEBIAN_LINUX_FILE_NAME launcher-configurator_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Chinese window font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME LauncherConfigurator-${PROJECT_VERSION}-win64)

if(WINDOWS_TOOL)
  set(CPACK_GENERATOR "DEB;ZIP")
else()
  set(CPACK_GENERATOR "DEB")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
include(CPack)
cpack_add_component(linux DISPLAY_NAME "Linux program")
cpack_add_component(windows DISPLAY_NAME "Windows program")
