# `cpack -G DEB` in a build folder: one Debian package with the front-end, the stand-in client,
# vorlik-run, the kit and everything a desktop and a firmware build look for. Included from the
# top-level CMakeLists.txt after every install rule.

# What Debian wants beside every package: its copyright and its changelog, compressed without a
# time stamp.
set(vorlik_debian_changelog "${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz")
add_custom_command(
  OUTPUT "${vorlik_debian_changelog}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/debian"
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${CMAKE_CURRENT_LIST_DIR}/debian/changelog"
          "${vorlik_debian_changelog}"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog"
  VERBATIM)
# The README and the references a user reads beside it (the scenario files, the stand-in
# client), for reading offline (zless); compressed, as Debian wants documents of more than a few
# kilobytes. The README's pictures are named by their captions and its links lead to what is
# installed (see package_readme.cmake); the references are their pages' sources as they are.
set(vorlik_installed_docs scenarios stand-in-client)
set(vorlik_readme "${CMAKE_BINARY_DIR}/debian/README.md.gz")
string(JOIN , vorlik_installed_docs_arg ${vorlik_installed_docs})
add_custom_command(
  OUTPUT "${vorlik_readme}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/debian"
  COMMAND ${CMAKE_COMMAND} "-DSOURCE=${PROJECT_SOURCE_DIR}/README.md" -DGZIP=gzip
          "-DOUTPUT=${vorlik_readme}" "-DINSTALLED_DOCS=${vorlik_installed_docs_arg}"
          -P "${CMAKE_CURRENT_LIST_DIR}/package_readme.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/README.md" "${CMAKE_CURRENT_LIST_DIR}/package_readme.cmake"
  VERBATIM)
set(vorlik_doc_files "${vorlik_readme}")
foreach(doc IN LISTS vorlik_installed_docs)
  set(compressed "${CMAKE_BINARY_DIR}/debian/${doc}.md.gz")
  add_custom_command(
    OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/debian"
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${PROJECT_SOURCE_DIR}/docs/${doc}.md"
            "${compressed}"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/${doc}.md"
    VERBATIM)
  list(APPEND vorlik_doc_files "${compressed}")
endforeach()
add_custom_target(debian_changelog ALL DEPENDS "${vorlik_debian_changelog}" ${vorlik_doc_files})
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${vorlik_debian_changelog}"
        ${vorlik_doc_files} DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The example scenarios the README and the scenario reference run, where Debian keeps a package's
# examples: beside the README, so its `examples/blink.yaml` is there too. They play against the
# stand-in installed beside vorlik-run.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples"
        FILES_MATCHING PATTERN "*.yaml")

# The changelog's newest entry is the package's version: one number to keep.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog" vorlik_changelog_head LIMIT_COUNT 1)
if(NOT vorlik_changelog_head MATCHES "^vorlik \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog must start with the entry for ${PROJECT_VERSION}-N")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_1}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlik)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(VORLIK_PACKAGE_MAINTAINER "VORLIK front-end developers <vorlik@example.org>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${VORLIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front-end for the Merovin HV-DLT-VORLIK evaluation board")
# The summary is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Runs board firmware compiled for the PC as a console program and shows the
board with its LED and the five 32-bit GPIO ports; input words are clicked,
output words and every line the firmware prints are shown as they come.
.
Also contains vorlik-run, which plays scenario files against the firmware
without a window (for CTest), a stand-in firmware, and the C client kit
with its CMake package and pkg-config file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps. Qt loads its platform plugin and the
# fonts at run time, which no linker sees: those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, pkgconf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Installed below /usr. The DEB generator stages with DESTDIR, so the files written while
# installing (the desktop entry, the pkg-config file) name /usr, not the staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

include(CPack)
