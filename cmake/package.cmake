# Installation and the Debian package of the desktop program: the executable, its desktop
# entry, the icon in the hicolor theme at the usual sizes and the AppStream metainfo.
# `cmake --install <build> --prefix <dir>` lays them out under any prefix; `cpack -G DEB`
# (./scripts/package) packs the same files for /usr.
if(NOT TARGET brindlex)
  return()
endif()

include(GNUInstallDirs)
set(BRINDLEX_APP_ID com.brindlex.app)
set(_linux ${CMAKE_SOURCE_DIR}/packaging/linux)

# The icons are drawn at build time by the very code that draws the window's icon.
set(BRINDLEX_ICON_SIZES 16 22 24 32 48 64 128 256 512)
add_executable(brindlex_make_icons ${_linux}/make_icons.cpp src/desktop/app_icon.cpp)
brindlex_layer(brindlex_make_icons desktop)
target_include_directories(brindlex_make_icons SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(brindlex_make_icons PRIVATE ${wxWidgets_DEFINITIONS})
separate_arguments(_wx_icon_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(brindlex_make_icons PRIVATE ${_wx_icon_flags})
target_link_libraries(brindlex_make_icons PRIVATE ${wxWidgets_LIBRARIES})

set(_icon_dir ${CMAKE_BINARY_DIR}/icons)
set(_icon_files "")
foreach(_s IN LISTS BRINDLEX_ICON_SIZES)
  list(APPEND _icon_files ${_icon_dir}/${_s}x${_s}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_dir}
  COMMAND brindlex_make_icons ${_icon_dir} ${BRINDLEX_ICON_SIZES}
  DEPENDS brindlex_make_icons
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(brindlex_icons ALL DEPENDS ${_icon_files})

install(TARGETS brindlex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_linux}/${BRINDLEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/${BRINDLEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_s IN LISTS BRINDLEX_ICON_SIZES)
  install(FILES ${_icon_dir}/${_s}x${_s}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_s}x${_s}/apps
          RENAME ${BRINDLEX_APP_ID}.png)
endforeach()

# The Debian package. dpkg-shlibdeps names the packages of the libraries the executable
# links (wxWidgets, TBB, ICU, brotli, the C++ runtime); WebKitGTK is named as well, since
# the page runs in WebKit's own processes, which no library dependency of ours reveals.
set(BRINDLEX_DEB_EXTRA_DEPENDS "libwebkit2gtk-4.0-37" CACHE STRING
    "Dependencies of the .deb besides those dpkg-shlibdeps finds (Debian 12 names)")
set(BRINDLEX_DEB_MAINTAINER "Brindlex developers <brindlex@localhost>" CACHE STRING
    "Maintainer field of the .deb")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brindlex")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for huge CSV and TSV files")
set(CPACK_PACKAGE_DESCRIPTION "Brindlex opens delimited text files of many gigabytes at once: it indexes\n\
the file in one pass over a read-only memory map and lets you scroll, sort,\n\
search, jump to a row and look at column statistics.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRINDLEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${BRINDLEX_DEB_EXTRA_DEPENDS}")
# Links in the page open in the default browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
