# The Windows programs, cross-compiled with MinGW-w64 by the sub-build in windows/, and the
# Wine tests that run them.
#
# After this file:
#   WINDOWS_BIN_DIR        where the sub-build puts every .exe
#   windows_build          the target that builds them; depend on it to use an .exe
#   add_wine_test(NAME <name> EXE <file.exe> [ARGS ...] [PROPERTIES ...])
#                          a CTest test running the .exe under Wine in the run's shared prefix
#   check_windows_imports(<name> <file.exe>)
#                          a CTest test that fails when the .exe imports a DLL Windows does not ship

find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
set(_windows_default OFF)
if(MINGW_CXX AND NOT UTIL_ONLY)
  set(_windows_default ON)
endif()
option(WINDOWS_LAUNCHER "Cross-compile the Windows programs with MinGW-w64 and test them under Wine" ${_windows_default})
if(NOT WINDOWS_LAUNCHER)
  return()
endif()
if(NOT MINGW_CXX)
  message(FATAL_ERROR "WINDOWS_LAUNCHER needs MinGW-w64 (Debian g++-mingw-w64-x86-64)")
endif()

include(ExternalProject)
set(WINDOWS_BUILD_DIR ${CMAKE_BINARY_DIR}/windows)
set(WINDOWS_BIN_DIR ${WINDOWS_BUILD_DIR}/bin)
# Every .exe the sub-build makes; listed so that Ninja knows which step produces them.
set(WINDOWS_EXECUTABLES
  ${WINDOWS_BIN_DIR}/util_tests.exe
  ${WINDOWS_BIN_DIR}/launcher_core_tests.exe
  ${WINDOWS_BIN_DIR}/font_link_check.exe
  ${WINDOWS_BIN_DIR}/window_probe.exe
  ${WINDOWS_BIN_DIR}/fetch_probe.exe
  ${WINDOWS_BIN_DIR}/winhttp_minimal.exe
  ${WINDOWS_BIN_DIR}/game_launcher.exe)

# The sub-build always runs its own build step (a no-op when nothing changed), so edits to the
# shared sources reach the Windows programs. Its own Ninja would take all cores plus two beside
# the main build's jobs; one per core is enough.
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
set(WINDOWS_BUILD_JOBS ${_cores} CACHE STRING "Parallel jobs of the Windows sub-build")
ExternalProject_Add(windows_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/windows
  BINARY_DIR ${WINDOWS_BUILD_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DPROJECT_ROOT=${CMAKE_SOURCE_DIR}
    -DLIST_KEY_SEED=${LIST_KEY_SEED}
    -DCREDIT_KEY=${CREDIT_KEY}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${WINDOWS_BUILD_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${WINDOWS_EXECUTABLES}
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)

find_program(MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)

# Imports checked against the DLLs every Windows 10 has.
function(check_windows_imports name exe)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${MINGW_OBJDUMP} -DEXE=${exe}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckWindowsImports.cmake)
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 60)
endfunction()

# Wine tests share one prefix per test run: a CTest fixture creates it before the first of them
# and removes it after the last. Its path is per build tree, so two builds never share one.
find_program(XVFB_EXECUTABLE Xvfb)
if(NOT XVFB_EXECUTABLE)
  message(FATAL_ERROR "The Wine tests need Xvfb (Debian xvfb)")
endif()
find_program(WINE64_EXECUTABLE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
find_program(WINESERVER_EXECUTABLE NAMES wineserver wineserver64 PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT WINE64_EXECUTABLE OR NOT WINESERVER_EXECUTABLE)
  message(FATAL_ERROR "The Wine tests need Wine (Debian wine64)")
endif()
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(_tmp "$ENV{TMPDIR}")
else()
  set(_tmp "/tmp")
endif()
string(MD5 _build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_build_hash}" 0 12 _build_hash)
set(WINE_TEST_PREFIX "${_tmp}/wine-tests-${_build_hash}" CACHE PATH
  "The Wine prefix the tests create, share and remove")
set(WINE_SCRIPT ${CMAKE_SOURCE_DIR}/tests/wine/wine.sh)
set(WINE_TEST_ENVIRONMENT
  "WINEPREFIX=${WINE_TEST_PREFIX}"
  "WINE64=${WINE64_EXECUTABLE}"
  "WINESERVER=${WINESERVER_EXECUTABLE}")

add_test(NAME wine.prefix.create COMMAND ${WINE_SCRIPT} create)
add_test(NAME wine.prefix.remove COMMAND ${WINE_SCRIPT} remove)
set_tests_properties(wine.prefix.create PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine.prefix.remove PROPERTIES FIXTURES_CLEANUP wine_prefix)
set_tests_properties(wine.prefix.create wine.prefix.remove PROPERTIES
  ENVIRONMENT "${WINE_TEST_ENVIRONMENT}" LABELS wine TIMEOUT 180)

function(add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;EXE" "ARGS;PROPERTIES")
  add_test(NAME ${arg_NAME} COMMAND ${WINE_SCRIPT} run ${arg_EXE} ${arg_ARGS})
  set_tests_properties(${arg_NAME} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${WINE_TEST_ENVIRONMENT}"
    LABELS wine
    TIMEOUT 300
    ${arg_PROPERTIES})
endfunction()
