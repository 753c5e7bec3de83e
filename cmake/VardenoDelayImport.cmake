# vardeno_delay_import(TARGET DLL ENTRY...): the DLLs that are not known DLLs (whose copy beside
# the executable Windows would take) are delay-loaded: imported through a library that loads
# them at their first use, from the system folder (Win32DllSearchRestrict, in the Win32 backend).
# Made with the toolchain's dlltool when configuring; entries are NAME@BYTES, the bytes of the
# arguments, which 32-bit names carry. Windows builds only.
include_guard(GLOBAL)

function(vardeno_delay_import target dll)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(text "LIBRARY ${dll}\nEXPORTS\n")
  foreach(entry ${ARGN})
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(REGEX REPLACE "@[0-9]+$" "" entry ${entry})
    endif()
    string(APPEND text "  ${entry}\n")
  endforeach()
  file(WRITE ${def} ${text})
  set(kill_at)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kill_at --kill-at)
  endif()
  execute_process(
    COMMAND ${VARDENO_MINGW_TRIPLE}-dlltool --input-def ${def} --dllname ${dll}
            --output-delaylib ${lib} ${kill_at}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dlltool could not make the delay-load library of ${dll}")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${lib})
endfunction()
