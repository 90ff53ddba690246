# Helpers shared by every module's build files.

# tovrin_add_tests(<name> SOURCES <files...> LIBS <targets...> [INCLUDES <dirs...>] [ENV <VAR=value...>])
# Builds one GoogleTest program and registers each of its tests with CTest.
function(tovrin_add_tests name)
  if(NOT TOVRIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TOVRIN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TOVRIN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 300)
endfunction()

# tovrin_add_benchmark(<name> SOURCES <files...> LIBS <targets...> [INCLUDES <dirs...>])
# Benchmarks are programs that print their figures; they are built, never run by CTest.
function(tovrin_add_benchmark name)
  if(NOT TOVRIN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
