# cmake -DSOURCE=README.md -DGZIP=gzip -DOUTPUT=README.md.gz -DINSTALLED_DOCS=scenarios,... -P
# The README as the installed documentation holds it, compressed as Debian wants documents of
# more than a few kilobytes. Its readers page it in a terminal (zless), where no picture shows, so
# the screenshots are not installed and each picture is named by its caption instead of a path
# that leads nowhere.
file(READ "${SOURCE}" text)
string(REGEX REPLACE "!\\[([^]]*)\\]\\([^)]*\\)" "(screenshot: \\1)" text "${text}")
# The references a user reads are installed beside the README, compressed; a link leads there.
# The developers' notes are not installed: the link becomes its text, said to be in the source.
string(REPLACE "," ";" installed_docs "${INSTALLED_DOCS}")
foreach(doc IN LISTS installed_docs)
  string(REPLACE "](docs/${doc}.md" "](${doc}.md.gz" text "${text}")
endforeach()
string(REGEX REPLACE "\\[([^]]*)\\]\\(docs/[^)]*\\)" "\\1 (in the source tree)" text "${text}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${text}")
# -n leaves out the name and time of the file, so the same text compresses to the same bytes.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed (${result})")
endif()
