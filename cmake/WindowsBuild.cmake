# The Windows programs, cross-compiled with MinGW-w64 by the sub-build in windows/, and the
# Wine tests that run them.
#
# After this file:
#   WINDOWS_BIN_DIR        where the sub-build puts every .exe
#   windows_build          the target that builds them; depend on it to use an .exe
#   add_wine_test(NAME <name> EXE <file.exe> [ARGS ...] [ENV VAR=value ...] [PROPERTIES ...])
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
  ${WINDOWS_BIN_DIR}/exe_check.exe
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

# The Wine programs of a run take turns (RESOURCE_LOCK wine_session): two of them at once in one
# prefix now and then deadlock, one hanging at its exit while the other waits for it, until
# the test's timeout ends the first.
function(add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;EXE" "ARGS;ENV;PROPERTIES")
  add_test(NAME ${arg_NAME} COMMAND ${WINE_SCRIPT} run ${arg_EXE} ${arg_ARGS})
  set_tests_properties(${arg_NAME} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${WINE_TEST_ENVIRONMENT};${arg_ENV}"
    LABELS wine
    RESOURCE_LOCK wine_session
    TIMEOUT 300
    ${arg_PROPERTIES})
endfunction()

# The tool itself for Windows (windows/tool): app/ against the static Qt and libcrypto that
# scripts/build-qt-windows.sh builds once per machine into a cache outside the tree. It carries
# the Windows launcher made above and the Linux launcher of the main build.
#   WINDOWS_TOOL            ON when that cache exists; the test command sets it and then needs it
#   WINDOWS_TOOL_BIN_DIR    where configurator.exe and the tool's Windows tests land
#   WINDOWS_APP_TESTS       the names of the tool's window tests built for Windows
if(NOT QT_WINDOWS_PREFIX)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-qt-windows.sh --print
    OUTPUT_VARIABLE _qt_windows OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _qt_windows_rc)
  if(_qt_windows_rc EQUAL 0)
    set(QT_WINDOWS_PREFIX "${_qt_windows}")
  endif()
endif()
set(_windows_tool_default OFF)
if(QT_WINDOWS_PREFIX)
  set(_windows_tool_default ON)
endif()
option(WINDOWS_TOOL "Cross-build the tool for Windows against the static Qt of scripts/build-qt-windows.sh" ${_windows_tool_default})
if(NOT WINDOWS_TOOL)
  message(STATUS "The tool is not built for Windows (no static Qt for MinGW-w64; run scripts/build-qt-windows.sh)")
  return()
endif()
if(NOT QT_WINDOWS_PREFIX OR NOT EXISTS "${QT_WINDOWS_PREFIX}/.complete")
  message(FATAL_ERROR "WINDOWS_TOOL needs the static Qt for MinGW-w64: run scripts/build-qt-windows.sh")
endif()
message(STATUS "Static Qt for Windows: ${QT_WINDOWS_PREFIX}")

include(${CMAKE_SOURCE_DIR}/cmake/WindowsAppTests.cmake)
windows_app_tests(${CMAKE_SOURCE_DIR} WINDOWS_APP_TESTS)
set(WINDOWS_TOOL_BUILD_DIR ${CMAKE_BINARY_DIR}/windows-tool)
set(WINDOWS_TOOL_BIN_DIR ${WINDOWS_TOOL_BUILD_DIR}/bin)
set(WINDOWS_TOOL_EXECUTABLES ${WINDOWS_TOOL_BIN_DIR}/configurator.exe
  ${WINDOWS_TOOL_BIN_DIR}/tool_publish.exe ${WINDOWS_TOOL_BIN_DIR}/tool_window.exe)
foreach(_name ${WINDOWS_APP_TESTS})
  list(APPEND WINDOWS_TOOL_EXECUTABLES ${WINDOWS_TOOL_BIN_DIR}/${_name}.exe)
endforeach()
ExternalProject_Add(windows_tool_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/windows/tool
  BINARY_DIR ${WINDOWS_TOOL_BUILD_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${QT_WINDOWS_PREFIX}/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DPROJECT_ROOT=${CMAKE_SOURCE_DIR}
    -DQT_WINDOWS_PREFIX=${QT_WINDOWS_PREFIX}
    -DLIST_KEY_SEED=${LIST_KEY_SEED}
    -DCREDIT_KEY=${CREDIT_KEY}
    -DWINDOWS_LAUNCHER_TEMPLATE=${WINDOWS_BIN_DIR}/game_launcher.exe
    -DLINUX_LAUNCHER_TEMPLATE=$<TARGET_FILE:game_launcher>
    -DCREDIT_TEXTS_SOURCE=${CMAKE_BINARY_DIR}/generated/CreditTexts.cpp
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${WINDOWS_BUILD_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${WINDOWS_TOOL_EXECUTABLES}
  DEPENDS windows_build
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)
# The Linux launcher and the credit texts come from this build (defined further on).
add_dependencies(windows_tool_build game_launcher credit_texts)
