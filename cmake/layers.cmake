# Each layer is reached through an include root that holds only a link to the layer's folder, so
# a library sees exactly the layers it links: a wrong-way include fails to build.
set(KDX_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# kdx_layer_include_root(NAME FOLDER [LINK path]): the root KDX_ROOT_NAME, holding one link to
# FOLDER at `path` inside it (NAME when not given). A path such as shell/gate lets a layer's
# includes read "shell/gate/..." while its root holds that one folder only.
function(kdx_layer_include_root name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LINK" "")
  if(NOT arg_LINK)
    set(arg_LINK ${name})
  endif()
  set(root ${KDX_INCLUDE_ROOT}/${name})
  cmake_path(GET arg_LINK PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  if(NOT EXISTS ${root}/${arg_LINK})
    file(CREATE_LINK ${folder} ${root}/${arg_LINK} SYMBOLIC)
  endif()
  set(KDX_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# kdx_headers_include_root(NAME FOLDER LINK path HEADERS names...): like kdx_layer_include_root,
# but the root holds links to the listed headers of FOLDER only: the rest of the folder stays its
# own library's.
function(kdx_headers_include_root name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LINK" "HEADERS")
  set(root ${KDX_INCLUDE_ROOT}/${name})
  file(MAKE_DIRECTORY ${root}/${arg_LINK})
  foreach(h ${arg_HEADERS})
    if(NOT EXISTS ${root}/${arg_LINK}/${h})
      file(CREATE_LINK ${folder}/${h} ${root}/${arg_LINK}/${h} SYMBOLIC)
    endif()
  endforeach()
  set(KDX_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# kdx_component(TARGET INCLUDE_ROOT root SOURCES files... LINKS libraries...): a static library
# reached through `root`, linking the libraries it uses.
function(kdx_component target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INCLUDE_ROOT" "SOURCES;LINKS")
  add_library(${target} STATIC ${arg_SOURCES})
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  target_include_directories(${target} PUBLIC ${arg_INCLUDE_ROOT})
endfunction()

# kdx_require_listed(DIR PATTERN NAMES...): a test, benchmark or fuzz target file that no list
# names would silently never run, so configuring fails instead.
function(kdx_require_listed dir pattern)
  file(GLOB present RELATIVE ${dir} ${dir}/${pattern})
  foreach(f ${present})
    if(NOT f IN_LIST ARGN)
      message(FATAL_ERROR "${dir}/${f} is in no list of the CMake files: add it there, or it never runs")
    endif()
  endforeach()
endfunction()
