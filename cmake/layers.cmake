# One include root per layer: a folder in the build tree holding one link, named like the
# layer's folder under src/. A target given a root writes #include "<folder>/x.hpp" for that
# layer; a layer it was not given does not resolve, so an include that climbs fails to build.

# Sets <out_var> to the include root of src/<folder>, creating it on first use.
function(brindlex_include_root folder out_var)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# brindlex_layer(<target> <folder>): <target> is the layer in src/<folder>. A library hands
# its root on to the targets that link it; an executable keeps it to itself.
function(brindlex_layer target folder)
  brindlex_include_root(${folder} root)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
