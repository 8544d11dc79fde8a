# The icon and the desktop entry, where freedesktop desktops look for them. Included from
# resources/CMakeLists.txt.

# The window's own icon, so the launcher, the task bar and the window all show the same picture.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME vorlik.png)
foreach(vorlik_icon_size IN ITEMS 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon-${vorlik_icon_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${vorlik_icon_size}x${vorlik_icon_size}/apps
          RENAME vorlik.png)
endforeach()

# The entry names the front-end by its absolute path, so the launcher runs the installed program
# whatever PATH says. `cmake --install --prefix` overrides the configured prefix, so the path is
# only known while installing and the entry is written then, not at configure time.
install(CODE "
set(vorlik_desktop_template [==[${CMAKE_CURRENT_LIST_DIR}/vorlik.desktop.in]==])
set(vorlik_bindir [==[${CMAKE_INSTALL_BINDIR}]==])
set(vorlik_datadir [==[${CMAKE_INSTALL_DATADIR}]==])
")
install(CODE [[
foreach(vorlik_dir IN ITEMS bindir datadir)
  if(NOT IS_ABSOLUTE "${vorlik_${vorlik_dir}}")
    set(vorlik_${vorlik_dir} "${CMAKE_INSTALL_PREFIX}/${vorlik_${vorlik_dir}}")
  endif()
endforeach()

# Exec is parsed like a shell word list: quote the path if it holds anything but plain
# characters, escape what stays special inside the quotes, double the field-code character, and
# then apply the escaping every string value of the entry gets.
set(vorlik_exec "${vorlik_bindir}/PRJ_VORLIK1")
if(NOT vorlik_exec MATCHES "^[A-Za-z0-9/._+-]+$")
  foreach(vorlik_char IN ITEMS "\\" "\"" "`" "$")
    string(REPLACE "${vorlik_char}" "\\${vorlik_char}" vorlik_exec "${vorlik_exec}")
  endforeach()
  set(vorlik_exec "\"${vorlik_exec}\"")
endif()
string(REPLACE "%" "%%" vorlik_exec "${vorlik_exec}")
string(REPLACE "\\" "\\\\" VORLIK_DESKTOP_EXEC "${vorlik_exec}")

file(READ "${vorlik_desktop_template}" vorlik_desktop_entry)
string(CONFIGURE "${vorlik_desktop_entry}" vorlik_desktop_entry @ONLY)
set(vorlik_desktop_file "${vorlik_datadir}/applications/vorlik.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${vorlik_desktop_file}")
file(WRITE "$ENV{DESTDIR}${vorlik_desktop_file}" "${vorlik_desktop_entry}")
# Listed in install_manifest.txt like every file install() copies (without DESTDIR, as they are),
# so it is uninstalled and packaged with them.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vorlik_desktop_file}")
]])
