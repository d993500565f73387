# What a Debian package needs beside the installed tree (see
# packaging/debian/README.md): the changelog, whose first entry must carry
# the project's version, compressed; and the copyright file in Debian's
# machine-readable format, made from LICENSE so the licence is written once.

set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
file(STRINGS ${debian_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^thkestrv \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins \"${changelog_head}\": its first entry "
                      "must be version ${PROJECT_VERSION}, the project's")
endif()
set(thkestrv_changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${thkestrv_changelog_gz} DEPENDS ${debian_dir}/changelog
                   COMMAND ${CMAKE_COMMAND} -E copy ${debian_dir}/changelog
                           ${PROJECT_BINARY_DIR}/debian/changelog
                   COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${thkestrv_changelog_gz})

file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
# Each line of the terms indented by a space, an empty one as " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(thkestrv_copyright ${PROJECT_BINARY_DIR}/debian/copyright)
file(WRITE ${thkestrv_copyright}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: thkestrv\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holders}\n"
     "License: Expat\n"
     " ${terms}\n")
