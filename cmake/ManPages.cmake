# Manual pages of the installed commands, generated at build time by help2man from each
# command's own --help and --version output, compressed as Debian wants them
# (gzip -9n: no name, no time stamp) and installed to <mandir>/man<section>.
#
# abnormal_login_man_page(<target> DESCRIPTION <text> [SECTION <n>] [COMPONENT <component>])
#   <target>     an executable target of this project; its --help must follow GNU's
#                layout (a "Usage:" line, option lines indented and starting with '-',
#                paragraph titles such as "Options:" ending in ':')
#   DESCRIPTION  the one-line summary after the name in NAME (and whatis/apropos);
#                required, since help2man's own fallback says nothing
#   SECTION      the manual section, 1 unless given
#   COMPONENT    the install component, abnormal_login unless given
# Builds <build>/man/man<section>/<output name>.<section>.gz as part of ALL.
#
# The pages are optional for a build: without help2man the build goes on without them,
# with a warning, and ABNORMAL_LOGIN_MAN_PAGES is false; the Debian packages require them
# (cmake/Packaging.cmake refuses to make packages without).
#
# abnormal_login_roff_page(<file> SECTION <n> [COMPONENT <component>])
#   installs a hand-written roff page, compressed the same way (gzip only, no help2man).
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip REQUIRED)
if(HELP2MAN_PROGRAM)
  set(ABNORMAL_LOGIN_MAN_PAGES TRUE)
else()
  set(ABNORMAL_LOGIN_MAN_PAGES FALSE)
  message(WARNING "help2man not found: the commands' manual pages are not built, and the Debian "
                  "packages cannot be made (Debian package help2man; "
                  "scripts/install-dependencies.sh --full installs it)")
endif()

function(abnormal_login_roff_page file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;COMPONENT" "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT abnormal_login)
  endif()
  get_filename_component(source "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(name "${file}" NAME)
  set(directory ${CMAKE_BINARY_DIR}/man/man${arg_SECTION})
  add_custom_command(
    OUTPUT ${directory}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${directory}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${directory}/${name}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${name}" target)
  add_custom_target(${target}_man_page ALL DEPENDS ${directory}/${name}.gz)
  install(FILES ${directory}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION}
          COMPONENT ${arg_COMPONENT})
endfunction()

function(abnormal_login_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;SECTION;COMPONENT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "abnormal_login_man_page(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "abnormal_login_man_page(${target}): no such target")
  endif()
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "abnormal_login_man_page(${target}): give the page's one-line DESCRIPTION")
  endif()
  if(NOT ABNORMAL_LOGIN_MAN_PAGES)
    return()
  endif()
  if(NOT arg_SECTION)
    set(arg_SECTION 1)
  endif()
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT abnormal_login)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()

  set(directory ${CMAKE_BINARY_DIR}/man/man${arg_SECTION})
  set(page ${directory}/${name}.${arg_SECTION})
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${HELP2MAN_PROGRAM} --no-info --section=${arg_SECTION}
            --name=${arg_DESCRIPTION} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Writing the manual page ${name}(${arg_SECTION})"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION} COMPONENT ${arg_COMPONENT})
endfunction()
