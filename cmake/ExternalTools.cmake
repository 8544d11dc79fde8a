# Every program outside this project that a test, a script, a benchmark or the screenshots run,
# each with the Debian package that brings it. Declare one a line, sorted by package:
#
#   vorlik_external_tool(PROGRAM PACKAGE)
#
# PACKAGE is the one dpkg names as the owner of the program (`dpkg -S`, following the link of an
# alternative such as /usr/bin/convert), and scripts/setup.sh installs it. A configure with the
# tests or the benchmarks fails, naming every missing program and its package, rather than letting
# a test skip; the tests find each program in <build>/tools/bin, which CTest puts first on their
# PATH; scripts/check-tools.sh (run by scripts/test.sh) fails when dpkg names another package, or
# one setup.sh does not install.
# Programs of Debian's Essential packages (coreutils, sed, grep, findutils, diffutils, gzip,
# util-linux, dpkg, bash, ...) are on every Debian system and need not be declared; nor need the
# compilers, which CMake finds itself.
#
# Only Debian's folders are searched: /usr/local holds what was installed by hand.

# A bin/ of its own: man takes the man/ beside every folder on the PATH for its programs' pages,
# and <build>/man holds the pages this build writes. Made afresh, so a program no longer declared
# is no longer found there.
set(VORLIK_TOOLS_DIR "${CMAKE_BINARY_DIR}/tools/bin")
file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/tools")
file(MAKE_DIRECTORY "${VORLIK_TOOLS_DIR}")
set(vorlik_missing_tools "")
set(vorlik_missing_packages "")
set(vorlik_tool_manifest "")

# vorlik_external_tool(PROGRAM PACKAGE): sets the cache variable VORLIK_TOOL_<PROGRAM> to its full
# path and links <build>/tools/bin/PROGRAM to it.
function(vorlik_external_tool program package)
  # A program removed since the last configure is looked for again, and missed.
  if(VORLIK_TOOL_${program} AND NOT EXISTS "${VORLIK_TOOL_${program}}")
    unset(VORLIK_TOOL_${program} CACHE)
  endif()
  find_program(VORLIK_TOOL_${program} NAMES ${program} PATHS /usr/bin /usr/sbin /bin /sbin
               NO_DEFAULT_PATH DOC "${program}, from Debian's package ${package}")
  set(path "${VORLIK_TOOL_${program}}")
  if(NOT path)
    list(APPEND vorlik_missing_tools "${program} (package ${package})")
    list(APPEND vorlik_missing_packages ${package})
    set(vorlik_missing_tools "${vorlik_missing_tools}" PARENT_SCOPE)
    set(vorlik_missing_packages "${vorlik_missing_packages}" PARENT_SCOPE)
    return()
  endif()
  file(CREATE_LINK "${path}" "${VORLIK_TOOLS_DIR}/${program}" SYMBOLIC)
  string(APPEND vorlik_tool_manifest "${program} ${package} ${path}\n")
  set(vorlik_tool_manifest "${vorlik_tool_manifest}" PARENT_SCOPE)
endfunction()

# Called once after every declaration (from the top-level CMakeLists.txt).
function(vorlik_check_external_tools)
  if(vorlik_missing_tools)
    list(JOIN vorlik_missing_tools "\n  " missing)
    list(REMOVE_DUPLICATES vorlik_missing_packages)
    list(JOIN vorlik_missing_packages " " packages)
    message(FATAL_ERROR "Programs the tests and scripts run are missing:\n  ${missing}\n"
                        "scripts/setup.sh installs them all (apt-get install ${packages}).")
  endif()
  # Read by scripts/check-tools.sh: PROGRAM PACKAGE PATH, one a line.
  file(WRITE "${CMAKE_BINARY_DIR}/tools/manifest.txt" "${vorlik_tool_manifest}")
endfunction()

vorlik_external_tool(ar binutils)
vorlik_external_tool(column bsdextrautils)
vorlik_external_tool(clang clang)
vorlik_external_tool(clang++ clang)
vorlik_external_tool(cmake cmake)
vorlik_external_tool(cpack cmake)
vorlik_external_tool(ctest cmake)
vorlik_external_tool(desktop-file-validate desktop-file-utils)
vorlik_external_tool(dpkg-deb dpkg)
vorlik_external_tool(gdb gdb)
vorlik_external_tool(git git)
vorlik_external_tool(go-md2man go-md2man)
vorlik_external_tool(groff groff-base)
vorlik_external_tool(fst2vcd gtkwave)
vorlik_external_tool(gtkwave gtkwave)
vorlik_external_tool(vcd2fst gtkwave)
vorlik_external_tool(help2man help2man)
vorlik_external_tool(hyperfine hyperfine)
vorlik_external_tool(convert imagemagick-6.q16)
vorlik_external_tool(identify imagemagick-6.q16)
vorlik_external_tool(import imagemagick-6.q16)
vorlik_external_tool(jq jq)
vorlik_external_tool(xmllint libxml2-utils)
vorlik_external_tool(lintian lintian)
vorlik_external_tool(llvm-cov-14 llvm-14)
vorlik_external_tool(llvm-profdata-14 llvm-14)
vorlik_external_tool(lexgrog man-db)
vorlik_external_tool(man man-db)
vorlik_external_tool(awk mawk)
vorlik_external_tool(mmdebstrap mmdebstrap)
vorlik_external_tool(mount mount)
vorlik_external_tool(openbox openbox)
vorlik_external_tool(pkg-config pkgconf)
vorlik_external_tool(free procps)
vorlik_external_tool(pgrep procps)
vorlik_external_tool(urxvt rxvt-unicode)
vorlik_external_tool(valgrind valgrind)
vorlik_external_tool(sigrok-cli sigrok-cli)
vorlik_external_tool(spin spin)
vorlik_external_tool(strace strace)
vorlik_external_tool(stress-ng stress-ng)
vorlik_external_tool(xprop x11-utils)
vorlik_external_tool(xwininfo x11-utils)
vorlik_external_tool(xauth xauth)
vorlik_external_tool(xdotool xdotool)
vorlik_external_tool(xterm xterm)
vorlik_external_tool(Xvfb xvfb)
vorlik_external_tool(xvfb-run xvfb)
