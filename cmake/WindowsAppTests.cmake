# The tool's window tests (tests/app/tst_*.cpp) that also run as Windows programs under Wine: all
# but the ones that exercise POSIX-only faults (read-only mounts, file-size limits, modes) and the
# ones whose references are Linux programs (md5sum, the generated Linux launcher run as a process).
# tst_about passes when run by hand under Wine but does not end under CTest there; it runs on Linux.
function(windows_app_tests root out_var)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/tests/app/tst_*.cpp)
  set(names "")
  foreach(source ${sources})
    file(READ ${source} text)
    get_filename_component(name ${source} NAME_WE)
    if(name MATCHES "^tst_(patchlist|launcher|about)$")
      continue()
    endif()
    if(NOT text MATCHES "#include <(sys/mount|sys/resource|unistd)\\.h>")
      get_filename_component(name ${source} NAME_WE)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
