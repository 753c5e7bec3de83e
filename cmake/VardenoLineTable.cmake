# vardeno_line_table(TARGET): after each link, the executable gets its line table
# (tools/linetable, lib/formats/uLineTable.h) from its symbols and debug information, read with
# the target's binutils; an optimised build then loses its debug information and symbol table,
# which the table replaces (for the 32-bit Lumarc.exe: a 294 KB table for 1 MB of symbols and the
# toolchain's debug information). The maker itself and the host sub-build of a cross build go
# without.
include_guard(GLOBAL)

function(vardeno_line_table name)
  if(NOT VARDENO_LINE_TABLES OR name STREQUAL "vardeno-linetable")
    return()
  endif()
  set(strip $<$<NOT:$<CONFIG:Debug>>:--strip;${CMAKE_OBJCOPY}>)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${VARDENO_HOST_LINETABLE} --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP} "${strip}"
            $<TARGET_FILE:${name}>
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_dependencies(${name} ${_vardeno_linetable_depends})
endfunction()
