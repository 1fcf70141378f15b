# Fails when a Windows executable imports a DLL that Windows itself does not ship, that is, one a
# player would have to install (a compiler's runtime, zlib1.dll, ...).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE=program.exe -P CheckWindowsImports.cmake

# System DLLs of Windows 10 that our programs may use; compared without regard to case.
set(SYSTEM_DLLS
  kernel32 user32 gdi32 shell32 ole32 oleaut32 comctl32 comdlg32 winhttp advapi32 bcrypt
  crypt32 msvcrt ucrtbase shlwapi uxtheme ws2_32 version imm32 dwmapi shcore winmm rpcrt4 ntdll
  # what Qt's Windows platform plugin and core use
  dwrite d3d9 d3d11 dxgi authz netapi32 userenv wtsapi32 setupapi)

if(NOT OBJDUMP OR NOT EXE)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DEXE=<file.exe> -P CheckWindowsImports.cmake")
endif()
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "${EXE} does not exist")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${dump_error}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE}: no import table found")
endif()
set(foreign "")
set(all "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND all "${dll}")
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  list(FIND SYSTEM_DLLS "${name}" index)
  # The universal C runtime and the core api sets are part of Windows 10.
  if(index EQUAL -1 AND NOT name MATCHES "^api-ms-win-(crt|core)-[a-z0-9-]+$")
    list(APPEND foreign "${dll}")
  endif()
endforeach()
list(JOIN all ", " all)
if(foreign)
  list(JOIN foreign ", " foreign)
  message(FATAL_ERROR "${EXE} imports DLLs Windows does not ship: ${foreign} (all imports: ${all})")
endif()
message(STATUS "${EXE} imports only system DLLs: ${all}")
