# Shared build rules: warnings, sanitizers and the one-library-per-folder convention.

set(ORSAP_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference)
if(ORSAP_WERROR)
  list(APPEND ORSAP_WARNINGS -Werror)
endif()

if(ORSAP_SANITIZE)
  add_compile_options(-fsanitize=${ORSAP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORSAP_SANITIZE})
endif()

if(ORSAP_TESTS)
  include(GoogleTest)
endif()

# orsap_warnings(target): the project's warning set on a target of our own.
function(orsap_warnings target)
  target_compile_options(${target} PRIVATE ${ORSAP_WARNINGS})
endfunction()

# orsap_library(name DEPS ... [EXCLUDE ...] [TEST_DEPS ...] [TEST_LABELS ...])
# Builds every *.cpp of the current folder except *_test.cpp, *_main.cpp and the sources named
# by EXCLUDE (which another target of the folder builds) into a static library; every
# *_test.cpp goes into one test executable <name>_test run by ctest (unless ORSAP_TESTS is off).
function(orsap_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_main.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(mains)
    list(REMOVE_ITEM srcs ${mains})
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  orsap_warnings(${name})
  if(tests AND ORSAP_TESTS)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    orsap_warnings(${name}_test)
    # A list cannot pass through the discovered tests' properties, so the further labels go on
    # the folder, whose tests all carry them.
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} TIMEOUT 300)
    if(ARG_TEST_LABELS)
      set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_TEST_LABELS})
    endif()
  endif()
endfunction()
