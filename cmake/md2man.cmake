# cmake -DMD2MAN=go-md2man -DGZIP=gzip -DHEAD=head.md -DSOURCE=doc.md -DOUTPUT=page.5.gz -P
# Writes a manual page from a Markdown document of the tree, behind a head that gives the page its
# title and NAME line (what whatis and man -k read): the page and the document never differ.
get_filename_component(page_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${page_dir}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(READ "${HEAD}" head)
file(READ "${SOURCE}" source)
file(WRITE "${plain}.md" "${head}${source}")
execute_process(COMMAND "${MD2MAN}" -in "${plain}.md" -out "${plain}" RESULT_VARIABLE result
                ERROR_VARIABLE errors)
file(REMOVE "${plain}.md")
if(NOT result EQUAL 0)
  file(REMOVE "${plain}")
  message(FATAL_ERROR "${MD2MAN} ${SOURCE} failed (${result}): ${errors}")
endif()
# -n leaves out the name and time of the file, so the same page compresses to the same bytes.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed (${result})")
endif()
