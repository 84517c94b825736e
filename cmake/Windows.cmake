# The Windows program: the same core under a Win32 platform layer and a native Win32 window,
# linked statically into one Vintrel.exe. Tests run under Wine (see tests/win32).

# Windows 7 API level; the A functions where the device interfaces name them, W elsewhere.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)

add_subdirectory(src/platform/windows)
add_subdirectory(src/frontend)
add_subdirectory(src/win32)

if(VINTREL_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/win32)
endif()

include(cmake/WindowsPackaging.cmake)
