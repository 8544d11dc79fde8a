# Manual pages: the programs' pages written by help2man from each program's own --help and
# --version, so they never tell anything the program does not, with the sections --help cannot
# hold from cmake/man/NAME.h2m; the scenario format's page made from docs/scenarios.md by
# go-md2man. Included from the top-level CMakeLists.txt after every target.
option(VORLIK_MAN_PAGES "Generate and install the manual pages (needs help2man and go-md2man)" ON)
if(NOT VORLIK_MAN_PAGES)
  return()
endif()
find_program(VORLIK_HELP2MAN help2man)
find_program(VORLIK_GZIP gzip)
find_program(VORLIK_MD2MAN go-md2man)
if(NOT VORLIK_HELP2MAN OR NOT VORLIK_GZIP OR NOT VORLIK_MD2MAN)
  message(FATAL_ERROR "The manual pages need help2man, go-md2man and gzip (scripts/setup.sh "
                      "installs them); "
                      "configure with -DVORLIK_MAN_PAGES=OFF to build without them")
endif()

set(vorlik_man_pages "")
# vorlik_man_page(TARGET NAME): man1/NAME.1.gz from the program built by TARGET.
function(vorlik_man_page target name)
  set(page "${CMAKE_BINARY_DIR}/man/man1/${name}.1.gz")
  set(include "${PROJECT_SOURCE_DIR}/cmake/man/${name}.h2m")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${VORLIK_HELP2MAN} -DGZIP=${VORLIK_GZIP}
            "-DPROGRAM=$<TARGET_FILE:${target}>" "-DNAME=${name}" "-DSUMMARY=${ARGN}"
            "-DINCLUDE=${include}" "-DOUTPUT=${page}" -P "${PROJECT_SOURCE_DIR}/cmake/help2man.cmake"
    DEPENDS ${target} "${PROJECT_SOURCE_DIR}/cmake/help2man.cmake" "${include}"
    COMMENT "Writing the manual page ${name}(1)"
    VERBATIM)
  set(vorlik_man_pages ${vorlik_man_pages} "${page}" PARENT_SCOPE)
endfunction()

vorlik_man_page(PRJ_VORLIK1 PRJ_VORLIK1 "front-end for the Merovin HV-DLT-VORLIK evaluation board")
if(TARGET vorlik-run)
  vorlik_man_page(vorlik-run vorlik-run "run VORLIK board scenarios against firmware, without a window")
endif()

# The scenario format, from the reference in docs/.
set(vorlik_scenario_page "${CMAKE_BINARY_DIR}/man/man5/vorlik-scenario.5.gz")
add_custom_command(
  OUTPUT "${vorlik_scenario_page}"
  COMMAND ${CMAKE_COMMAND} -DMD2MAN=${VORLIK_MD2MAN} -DGZIP=${VORLIK_GZIP}
          "-DHEAD=${PROJECT_SOURCE_DIR}/cmake/man/vorlik-scenario.head.md"
          "-DSOURCE=${PROJECT_SOURCE_DIR}/docs/scenarios.md" "-DOUTPUT=${vorlik_scenario_page}"
          -P "${PROJECT_SOURCE_DIR}/cmake/md2man.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/md2man.cmake" "${PROJECT_SOURCE_DIR}/docs/scenarios.md"
          "${PROJECT_SOURCE_DIR}/cmake/man/vorlik-scenario.head.md"
  COMMENT "Writing the manual page vorlik-scenario(5)"
  VERBATIM)

add_custom_target(man ALL DEPENDS ${vorlik_man_pages} "${vorlik_scenario_page}")
install(FILES ${vorlik_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${vorlik_scenario_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")
