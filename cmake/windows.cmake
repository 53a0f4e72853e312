# The Windows build: what differs from Linux's, in one place.

# GoogleTest from the sources that the Linux package ships, built with the cross compilers.
if(ORSAP_TESTS)
  set(ORSAP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORSAP_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own build names its targets GTest::* already.
endif()

# Resource scripts: the program's icon.
enable_language(RC)

# windows.h stays out of every header; where a backend includes it, it brings no min and max macros.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# The C run-time library's localtime_r and its siblings.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# The C run-time library's name for a file that programs started later do not inherit.
add_compile_definitions(O_CLOEXEC=_O_NOINHERIT)
# printf and its siblings as C99 has them (%zu, %lld), as the engine's log formats use them.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# mingw's compiler checks printf formats against the system C run-time's printf, which the line
# above replaces; the Linux build checks the same formats against C99's.
list(APPEND ORSAP_WARNINGS -Wno-format)

# Folders built for Windows, in dependency order.
set(ORSAP_WIN32_FOLDERS platform/ipx platform/kernel platform/registry platform/user platform/ui engine channel settings
    log app client testing/win32 bench/wine)

# Linux sources with no Windows counterpart: the session folder and the locale mapping stand in
# for what Windows has itself.
set(ORSAP_LINUX_ONLY_orsap_kernel session.cpp)
set(ORSAP_LINUX_ONLY_orsap_registry locale_international.cpp)
# Windows draws the window's icon from the program's own icon resource, not from files.
set(ORSAP_LINUX_ONLY_orsap_ui icon.cpp)

# The tests of each target that run unchanged on Windows.
set(ORSAP_WIN32_TESTS_orsap_engine server_list_test.cpp engine_test.cpp inbound_test.cpp client_ops_test.cpp
    log_event_test.cpp hostile_test.cpp)


# The POSIX calls that the test helpers make, for the tests' own use.
set(ORSAP_WIN32_TEST_COMPAT ${PROJECT_SOURCE_DIR}/testing/win32/posix_compat.h)
