# Where the programs go when installed. The front-end and vorlik-run look for Brennix.exe beside
# their own executable, so the three share a private folder; only the two that people type are
# linked into bin/, and a file named Brennix.exe never lands on everyone's PATH. The links are
# resolved when a program asks for its own folder, so the look-up still finds the stand-in.
set(VORLIK_INSTALL_PROGRAMDIR "lib/vorlik" CACHE STRING
    "Folder of the installed programs, relative to the prefix (bin/ holds links to them)")
if(IS_ABSOLUTE "${VORLIK_INSTALL_PROGRAMDIR}")
  # Absolute, it would escape `cmake --install --prefix` and the package's staging folder.
  message(FATAL_ERROR "VORLIK_INSTALL_PROGRAMDIR must be relative to the prefix")
endif()

# Folders as a system install (and Debian's package) wants them, whatever the umask of whoever
# installs. Set before any install rule, which each take it along.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# vorlik_install_command(NAME): a link bin/NAME to the installed program NAME, relative so the
# prefix can be moved. Written at install time, because `cmake --install --prefix` and staged
# installs only decide the real folders then.
function(vorlik_install_command name)
  install(CODE "
set(vorlik_link_name [==[${name}]==])
set(vorlik_link_bindir [==[${CMAKE_INSTALL_BINDIR}]==])
set(vorlik_link_programdir [==[${VORLIK_INSTALL_PROGRAMDIR}]==])
")
  install(CODE [[
foreach(vorlik_dir IN ITEMS bindir programdir)
  if(NOT IS_ABSOLUTE "${vorlik_link_${vorlik_dir}}")
    set(vorlik_link_${vorlik_dir} "${CMAKE_INSTALL_PREFIX}/${vorlik_link_${vorlik_dir}}")
  endif()
endforeach()
file(RELATIVE_PATH vorlik_link_target "${vorlik_link_bindir}"
     "${vorlik_link_programdir}/${vorlik_link_name}")
set(vorlik_link "${vorlik_link_bindir}/${vorlik_link_name}")
message(STATUS "Installing: $ENV{DESTDIR}${vorlik_link} -> ${vorlik_link_target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${vorlik_link_bindir}")
file(REMOVE "$ENV{DESTDIR}${vorlik_link}")
file(CREATE_LINK "${vorlik_link_target}" "$ENV{DESTDIR}${vorlik_link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vorlik_link}")
]])
endfunction()
