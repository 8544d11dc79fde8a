# What firmware projects build against: the CMake package (find_package(Vorlik)) and the
# pkg-config file of the kit. Included from the top-level CMakeLists.txt after every target.
include(CMakePackageConfigHelpers)

set(VORLIK_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vorlik")
set(VORLIK_RUN_PATH "${VORLIK_INSTALL_PROGRAMDIR}/vorlik-run")

install(EXPORT VorlikTargets NAMESPACE Vorlik:: DESTINATION "${VORLIK_CMAKEDIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/VorlikConfig.cmake.in" "${CMAKE_CURRENT_BINARY_DIR}/VorlikConfig.cmake"
  INSTALL_DESTINATION "${VORLIK_CMAKEDIR}"
  PATH_VARS VORLIK_RUN_PATH)
# The kit is a static library for this architecture: no ARCH_INDEPENDENT.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VorlikConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/VorlikConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/VorlikConfigVersion.cmake"
        DESTINATION "${VORLIK_CMAKEDIR}")

# pkg-config wants absolute folders, and `cmake --install --prefix` only tells the real prefix
# while installing: the file is written then, like the desktop entry.
install(CODE "
set(vorlik_pc_template [==[${CMAKE_CURRENT_LIST_DIR}/vorlik-client.pc.in]==])
set(vorlik_pc_dir [==[${CMAKE_INSTALL_LIBDIR}/pkgconfig]==])
set(VORLIK_PC_LIBDIR [==[${CMAKE_INSTALL_LIBDIR}]==])
set(VORLIK_PC_INCLUDEDIR [==[${CMAKE_INSTALL_INCLUDEDIR}]==])
set(VORLIK_PC_VERSION [==[${PROJECT_VERSION}]==])
")
install(CODE [[
set(VORLIK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(vorlik_dir IN ITEMS vorlik_pc_dir VORLIK_PC_LIBDIR VORLIK_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${vorlik_dir}}")
    set(${vorlik_dir} "${CMAKE_INSTALL_PREFIX}/${${vorlik_dir}}")
  endif()
endforeach()
# A space in a folder would split the flags: pkg-config reads a backslash as "keep this space".
foreach(vorlik_dir IN ITEMS VORLIK_PC_PREFIX VORLIK_PC_LIBDIR VORLIK_PC_INCLUDEDIR)
  string(REPLACE " " "\\ " ${vorlik_dir} "${${vorlik_dir}}")
endforeach()
file(READ "${vorlik_pc_template}" vorlik_pc)
string(CONFIGURE "${vorlik_pc}" vorlik_pc @ONLY)
set(vorlik_pc_file "${vorlik_pc_dir}/vorlik-client.pc")
message(STATUS "Installing: $ENV{DESTDIR}${vorlik_pc_file}")
file(WRITE "$ENV{DESTDIR}${vorlik_pc_file}" "${vorlik_pc}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vorlik_pc_file}")
]])

# The programs people type, linked into bin/ from their private folder.
set(VORLIK_INSTALL_COMMANDS "")
foreach(command IN ITEMS PRJ_VORLIK1 vorlik-run)
  if(TARGET ${command})
    vorlik_install_command(${command})
    list(APPEND VORLIK_INSTALL_COMMANDS ${command})
  endif()
endforeach()
