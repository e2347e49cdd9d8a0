# The desktop program: the wxWidgets shell around the bridge, with the page files
# compressed at build time and compiled into the executable.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(BROTLI_TOOL brotli REQUIRED)

# Every file under ui/ becomes one compressed byte array keyed by its path from the page
# root ("/index.html", "/fonts/<file>"). Adding or removing a file re-runs the glob.
set(_ui_root ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE _ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${_ui_root}/*)
set(_page_gen ${CMAKE_BINARY_DIR}/page_gen)
if(NOT EXISTS ${_ui_root}/index.html)
  # A stand-in until the page exists, so that the shell still builds and runs.
  file(WRITE ${_page_gen}/fallback/index.html
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brindlex</title></head>"
    "<body><h1>Brindlex</h1><p>The page files are missing from ui/.</p></body></html>\n")
  set(_ui_root_list ${_page_gen}/fallback)
  set(_ui_files ${_page_gen}/fallback/index.html)
else()
  set(_ui_root_list ${_ui_root})
endif()

set(_page_keys "")
set(_page_blobs "")
set(_page_sizes "")
foreach(_f IN LISTS _ui_files)
  file(RELATIVE_PATH _rel ${_ui_root_list} ${_f})
  set(_br ${_page_gen}/br/${_rel}.br)
  get_filename_component(_br_dir ${_br} DIRECTORY)
  add_custom_command(
    OUTPUT ${_br}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_br_dir}
    COMMAND ${BROTLI_TOOL} --force --best --output=${_br} ${_f}
    DEPENDS ${_f}
    COMMENT "Compressing page file ${_rel}"
    VERBATIM)
  list(APPEND _page_keys "/${_rel}")
  list(APPEND _page_blobs ${_br})
  list(APPEND _page_sizes ${_f})
endforeach()

set(_page_cpp ${_page_gen}/page_assets_data.cpp)
string(REPLACE ";" "|" _keys_arg "${_page_keys}")
string(REPLACE ";" "|" _blobs_arg "${_page_blobs}")
string(REPLACE ";" "|" _raw_arg "${_page_sizes}")
add_custom_command(
  OUTPUT ${_page_cpp}
  COMMAND ${CMAKE_COMMAND} "-DKEYS=${_keys_arg}" "-DBLOBS=${_blobs_arg}" "-DRAWS=${_raw_arg}"
          -DOUT=${_page_cpp} -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  DEPENDS ${_page_blobs} ${_ui_files} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  COMMENT "Embedding the page files"
  VERBATIM)

# The page bridge script, kept as a plain script file so that it can be tested in a browser.
set(_bridge_js ${CMAKE_SOURCE_DIR}/src/desktop/page_bridge.js)
set(_bridge_cpp ${_page_gen}/page_bridge_script.cpp)
add_custom_command(
  OUTPUT ${_bridge_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${_bridge_js} -DOUT=${_bridge_cpp} -DNAME=kPageBridgeScript
          -DHEADER=desktop/page_script.hpp -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${_bridge_js} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the page bridge script"
  VERBATIM)

set(_shell_sources
  src/desktop/main.cpp
  src/desktop/run.cpp
  src/desktop/app_icon.cpp
  src/desktop/drop_paths.cpp
  src/desktop/main_window.cpp
  src/desktop/native_menu.cpp
  src/desktop/page_assets.cpp
  src/desktop/page_handler.cpp
  src/desktop/script_runner.cpp
  src/desktop/wx_host.cpp
  ${_page_cpp}
  ${_bridge_cpp})
if(WIN32)
  list(APPEND _shell_sources src/desktop/windows/brindlex.rc)
endif()

add_executable(brindlex WIN32 ${_shell_sources})
brindlex_layer(brindlex desktop)
# The toolkit's settings stay on this target; the engine and tests build without them.
target_include_directories(brindlex SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(brindlex PRIVATE ${wxWidgets_DEFINITIONS} $<$<CONFIG:Debug>:${wxWidgets_DEFINITIONS_DEBUG}>)
separate_arguments(_wx_cxx_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(brindlex PRIVATE ${_wx_cxx_flags})
target_link_libraries(brindlex PRIVATE brindlex_app ${wxWidgets_LIBRARIES} PkgConfig::BROTLIDEC ${CMAKE_DL_LIBS})
set_target_properties(brindlex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(MSVC)
  # A windowed program whose entry is still the ordinary main().
  target_link_options(brindlex PRIVATE /ENTRY:mainCRTStartup)
endif()
