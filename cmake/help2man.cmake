# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DSUMMARY=... [-DINCLUDE=sections.h2m]
#       -DOUTPUT=page.1.gz -P
# Writes PROGRAM's manual page from its --help and --version, compressed as Debian wants it.

# The front-end is a window program: without a display it would not even get to its --help.
set(ENV{QT_QPA_PLATFORM} offscreen)
# The same page from the same program, whatever the language of the machine that builds it.
set(ENV{LC_ALL} C.UTF-8)
# In a sanitizer build the program is instrumented; what it leaves allocated when it exits after
# printing its help is no fault of the page's, and the test suite checks the program itself.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
get_filename_component(page_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${page_dir}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")

# help2man takes whatever the program prints, so a program that started its window instead of
# answering --help would hang the build: the limit turns that into an error.
# What --help cannot hold (the protocol, the keys, the exit codes) comes from INCLUDE.
set(include_option "")
if(INCLUDE)
  set(include_option "--include=${INCLUDE}")
endif()
# help2man writes the page in the charset of its own locale, C unless told: the Japanese of the
# view menu would come out as question marks.
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --locale=C.UTF-8 "--name=${SUMMARY}" ${include_option}
          "--output=${plain}" "${PROGRAM}"
  TIMEOUT 60
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${plain}")
  message(FATAL_ERROR "help2man ${PROGRAM} failed (${result}): ${errors}")
endif()

file(READ "${plain}" page)
foreach(section IN ITEMS NAME SYNOPSIS DESCRIPTION)
  if(NOT page MATCHES "\n\\.SH ${section}\n")
    file(REMOVE "${plain}")
    message(FATAL_ERROR "${PROGRAM} --help gave help2man no ${section} section")
  endif()
endforeach()

# -n leaves out the name and time of the file, so the same page compresses to the same bytes.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed (${result})")
endif()
