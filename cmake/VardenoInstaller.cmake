# vardeno_installer(): an installer executable made from a payload folder and its install script.
#
#   vardeno_installer(NAME
#     SCRIPT  install.txt          # the install script: one payload file a line, "\" separated
#     PAYLOAD payload-folder       # the files the script names, under this folder
#     [BUILD_NUMBER 907]           # the fourth part of the file version (default
#                                  # VARDENO_BUILD_NUMBER); the installer compares it with the
#                                  # installed Lumarc.exe's
#     [DEPENDS target-or-file...]) # what makes the payload folder, if the build makes it
#
# At build time the packer turns every file of the script into a compressed resource ("F0",
# "F1", ...) beside the script itself ("INSTALLSCRIPT"), and NAME.exe is linked from the
# installer's entry with those resources, its manifest, its version and the splash picture.
# The result is one file that imports system DLLs only. Windows targets only.
include_guard(GLOBAL)

# What the function takes from this project, kept where a caller's folder sees it too.
get_filename_component(_vardeno_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(VARDENO_SOURCE_DIR ${_vardeno_root} CACHE INTERNAL "")
set(VARDENO_VERSION ${PROJECT_VERSION} CACHE INTERNAL "")

function(vardeno_installer name)
  cmake_parse_arguments(ARG "" "SCRIPT;PAYLOAD;BUILD_NUMBER" "DEPENDS" ${ARGN})
  if(NOT WIN32)
    message(FATAL_ERROR "vardeno_installer(${name}): installers are Windows executables; "
                        "configure with the win32 or win64 preset")
  endif()
  if(NOT ARG_SCRIPT OR NOT ARG_PAYLOAD)
    message(FATAL_ERROR "vardeno_installer(${name}): SCRIPT and PAYLOAD are needed")
  endif()
  if(NOT ARG_BUILD_NUMBER)
    set(ARG_BUILD_NUMBER ${VARDENO_BUILD_NUMBER})
  endif()
  get_filename_component(script ${ARG_SCRIPT} ABSOLUTE)
  get_filename_component(payload ${ARG_PAYLOAD} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-resources)

  # The packed payload: packed again when the script, a file of the folder or what makes the
  # folder changes. A folder that the build makes is followed through DEPENDS alone.
  set(payload_files)
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE payload_files CONFIGURE_DEPENDS ${payload}/*)
  endif()
  add_custom_command(
    OUTPUT ${dir}/packed/resources.rc
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/packed
    COMMAND ${VARDENO_HOST_PACK} ${script} ${payload} ${dir}/packed
    DEPENDS ${script} ${payload_files} ${ARG_DEPENDS} ${_vardeno_host_depends}
    COMMENT "Packing ${script} for ${name}"
    VERBATIM)

  # The installer's own resources.
  set(VARDENO_SETUP_VERSION "${VARDENO_VERSION}.${ARG_BUILD_NUMBER}")
  string(REPLACE "." "," VARDENO_SETUP_VERSION_COMMAS "${VARDENO_SETUP_VERSION}")
  set(VARDENO_SETUP_MANIFEST ${VARDENO_SOURCE_DIR}/installer/VardenoSetup.manifest)
  set(VARDENO_SETUP_SPLASH ${dir}/splash.png)
  configure_file(${VARDENO_SOURCE_DIR}/installer/VardenoSetup.rc.in ${dir}/${name}.rc @ONLY)
  add_custom_command(
    OUTPUT ${dir}/splash.png
    COMMAND ${VARDENO_HOST_SPLASH} ${dir}/splash.png
    DEPENDS ${_vardeno_host_depends}
    COMMENT "Drawing the splash picture of ${name}"
    VERBATIM)
  set_source_files_properties(${dir}/${name}.rc PROPERTIES
    OBJECT_DEPENDS "${dir}/splash.png;${VARDENO_SETUP_MANIFEST}")
  set_source_files_properties(${dir}/packed/resources.rc PROPERTIES GENERATED TRUE)

  add_executable(${name} WIN32 ${VARDENO_SOURCE_DIR}/installer/VardenoSetup.cpp ${dir}/${name}.rc
                               ${dir}/packed/resources.rc)
  # The installer and the registration of the library's modules.
  target_link_libraries(${name} PRIVATE vardeno_installer_core)
  # Each static library once on the link line, as for this project's own programs.
  set_target_properties(${name} PROPERTIES
    C_LINKER_LAUNCHER ${VARDENO_SOURCE_DIR}/cmake/link-archives-once.sh
    CXX_LINKER_LAUNCHER ${VARDENO_SOURCE_DIR}/cmake/link-archives-once.sh)
  vardeno_program(${name})
  vardeno_small_executable(${name})
endfunction()

# vardeno_small_executable(TARGET): what users download stays small: optimised for size as a
# whole at link time, where unused functions and data are dropped. The symbols go after the
# link, once the line table is made from them (vardeno_line_table), so the link keeps debug
# information: -g, as -g1 there stops the 64-bit MinGW compiler (an internal error in
# force_decl_die).
function(vardeno_small_executable name)
  set_target_properties(${name} PROPERTIES VARDENO_LTO ON)
  # std::terminate's default handler ends the program as std::abort does, without first
  # writing the exception's demangled type to standard error (a window program has none): the
  # C++ runtime's demangler (46 KB) stays out.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${name} PRIVATE
                        -Wl,--defsym=__ZN9__gnu_cxx27__verbose_terminate_handlerEv=_abort)
  else()
    target_link_options(${name} PRIVATE
                        -Wl,--defsym=_ZN9__gnu_cxx27__verbose_terminate_handlerEv=abort)
  endif()
  target_link_options(${name} PRIVATE -Wl,--gc-sections
                      $<$<NOT:$<CONFIG:Debug>>:-flto=auto -Os $<$<BOOL:${VARDENO_LINE_TABLES}>:-g>>)
endfunction()
