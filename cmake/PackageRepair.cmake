# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS; CPACK_PACKAGE_FILES
# names the package files). It repairs what CMake 3.25's DEB generator gets wrong:
#   .deb             postinst and postrm that only run ldconfig, which the generator adds to
#                    every package with a library under /usr/lib unless the package brings
#                    both scripts of its own (lintian: maintscript-calls-ldconfig). The
#                    stand-ins' ldconfig trigger does that, and the plugin is not in
#                    ldconfig's directories. Every build type.
#   -dbgsym (.ddeb)  once CPACK_DEBIAN_DEBUGINFO_PACKAGE is on: md5sums lists the files by
#                    their build-tree path; the .debug files are executable; there is no
#                    /usr/share/doc/<package>. The md5sums are written anew, the files made
#                    0644, and the doc directory is the symbolic link to the main package's
#                    that Debian's own debug packages have (the debug package depends on
#                    exactly that version).
# Each package is unpacked with dpkg-deb, mended and packed again with root ownership.
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package_file}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${package_file}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  if(package_file MATCHES "\\.ddeb$")
    file(STRINGS "${tree}/DEBIAN/control" package_line REGEX "^Package: ")
    string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" main_package "${package_line}")
    string(REGEX REPLACE "^Package: " "" debug_package "${package_line}")
    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT debug_files)
    set(md5sums "")
    foreach(file IN LISTS debug_files)
      file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 "${tree}/${file}" sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${main_package}" "${tree}/usr/share/doc/${debug_package}" SYMBOLIC)
  else()
    foreach(script postinst postrm)
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(READ "${tree}/DEBIAN/${script}" text)
        string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
        if(rest STREQUAL "")
          file(REMOVE "${tree}/DEBIAN/${script}")
        endif()
      endif()
    endforeach()
  endif()

  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build "${tree}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
