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

# orsap_platform_sources(name srcs_var tests_var): a service's backends stand beside its header,
# foo.cpp for Linux and foo_win32.cpp for Windows; this keeps the target system's one. A source
# with no _win32 sibling is shared by both, unless cmake/windows.cmake lists it as Linux-only. On
# Windows a folder's tests are the ones that cmake/windows.cmake lists for its target.
function(orsap_platform_sources name srcs_var tests_var)
  set(srcs ${${srcs_var}})
  set(tests ${${tests_var}})
  set(win32 ${srcs})
  list(FILTER win32 INCLUDE REGEX "_win32\\.cpp$")
  if(WIN32)
    foreach(backend ${win32})
      string(REGEX REPLACE "_win32\\.cpp$" ".cpp" linux ${backend})
      list(REMOVE_ITEM srcs ${linux})
    endforeach()
    foreach(linux_only ${ORSAP_LINUX_ONLY_${name}})
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${linux_only})
    endforeach()
    list(TRANSFORM ORSAP_WIN32_TESTS_${name} PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
  elseif(win32)
    list(REMOVE_ITEM srcs ${win32})
  endif()
  set(${srcs_var} ${srcs} PARENT_SCOPE)
  set(${tests_var} ${tests} PARENT_SCOPE)
endfunction()

# orsap_threaded_suites(target label SUITE...|ALL): the discovered tests of the gtest suites
# named (ALL: of every suite) carry the label "threaded" beside their own label, so that the ThreadSanitizer lane
# (ctest -L threaded) runs them. A suite belongs here when its tests start a thread, in the test
# process or in a process it starts. Discovered tests are known only when ctest runs, so the
# labels are set then, by a script that ctest reads after the discovered tests.
function(orsap_threaded_suites target label)
  if(NOT ARGN)
    return()
  endif()
  string(JOIN "|" suites ${ARGN})
  if(suites STREQUAL "ALL")
    set(suites ".+")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_threaded.cmake")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  if(test MATCHES \"^(${suites})\\\\.\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${label};threaded\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# orsap_library(name DEPS ... [EXCLUDE ...] [TEST_DEPS ...] [TEST_LABELS ...] [THREADED_SUITES ...])
# Builds every *.cpp of the current folder except *_test.cpp, *_main.cpp and the sources named
# by EXCLUDE (which another target of the folder builds) into a static library; every
# *_test.cpp goes into one test executable <name>_test run by ctest (unless ORSAP_TESTS is off).
# THREADED_SUITES names the gtest suites of it that start threads (orsap_threaded_suites).
function(orsap_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;TEST_DEPS;TEST_LABELS;THREADED_SUITES" ${ARGN})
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
  orsap_platform_sources(${name} srcs tests)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  orsap_warnings(${name})
  if(tests AND ORSAP_TESTS)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    orsap_warnings(${name}_test)
    if(WIN32)
      target_compile_options(${name}_test PRIVATE -include ${ORSAP_WIN32_TEST_COMPAT})
    endif()
    # A list cannot pass through the discovered tests' properties, so the further labels go on
    # the folder, whose tests all carry them.
    # Cross-built tests are listed when ctest runs, so that building needs no emulator.
    if(CMAKE_CROSSCOMPILING)
      set(discovery DISCOVERY_MODE PRE_TEST)
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 ${discovery}
      PROPERTIES LABELS ${name} TIMEOUT 300)
    if(ARG_TEST_LABELS)
      set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_TEST_LABELS})
    endif()
    orsap_threaded_suites(${name}_test ${name} ${ARG_THREADED_SUITES})
  endif()
endfunction()
