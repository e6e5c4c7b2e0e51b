# vurn_layer(NAME DIR [DEPS ...]): one library per layer folder under src/.
# Sources are globbed so that adding a file needs no edit here.
function(vurn_layer name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cc")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# vurn_test(LAYER [LABEL label] [WHOLE suite...] DEPS ...): one GoogleTest program per layer folder
# under tests/. Each test runs in a process of its own, except the suites named
# after WHOLE: each of those is one test that runs all its cases in one process,
# so that the real parts its fixture starts (a display, a window manager, a
# service) start once.
function(vurn_test layer)
  cmake_parse_arguments(arg "" "LABEL" "DEPS;WHOLE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${layer}/*.cc")
  if(NOT sources)
    return()
  endif()
  set(target vurn_${layer}_tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE VURN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VURN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(VURN_DISCARD_OBJECTS)
    # The next build compiles them again; a one-time build keeps only the program.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND find "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir" -name "*.o" -delete
      VERBATIM)
  endif()
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(arg_WHOLE)
    list(TRANSFORM arg_WHOLE APPEND ".*" OUTPUT_VARIABLE whole_patterns)
    list(JOIN whole_patterns ":" whole_filter)
    list(APPEND discovery TEST_FILTER "-${whole_filter}")
    foreach(suite IN LISTS arg_WHOLE)
      add_test(NAME ${suite} COMMAND ${target} --gtest_filter=${suite}.*)
      if(arg_LABEL)
        set_tests_properties(${suite} PROPERTIES LABELS ${arg_LABEL})
      endif()
    endforeach()
  endif()
  if(arg_LABEL)
    list(APPEND discovery PROPERTIES LABELS ${arg_LABEL})
  endif()
  gtest_discover_tests(${target} ${discovery})
endfunction()
