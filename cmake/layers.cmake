# Each layer is reached through an include root that holds only a link named after the layer,
# so a library sees exactly the layers it links: a wrong-way include fails to build.
set(KDX_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(kdx_layer_include_root name folder)
  set(root ${KDX_INCLUDE_ROOT}/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  endif()
  set(KDX_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# kdx_component(TARGET DIR [DEPS...]): a static library of every .cpp in DIR; the interface
# target when DIR has none yet.
function(kdx_component target dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARGN})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

function(kdx_public_include target root)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# kdx_unit_tests(NAME DIR [SANDBOXED] LIBS...): one GoogleTest executable of every .cpp in DIR.
# SANDBOXED: the tests need the test bed's Secret Service, stand-in platform or display, so the
# whole executable runs as one test inside one sandbox.
function(kdx_unit_tests name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SANDBOXED" "" "")
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(arg_SANDBOXED)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/sandbox/run -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS sandbox TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)
  endif()
endfunction()
