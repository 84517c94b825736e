# The Windows program: the same core under a Win32 platform layer and a native Win32 window,
# linked statically into one Vintrel.exe. Tests run under Wine (see tests/win32).

# Windows 7 API level; the A functions where the device interfaces name them, W elsewhere.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)

add_subdirectory(src/platform/windows)
add_subdirectory(src/frontend)
add_subdirectory(src/win32)

# vintrel-cli.exe from the same sources as on Linux. CLI11 and nlohmann-json are header-only:
# their Debian headers serve the cross build too, seen through a folder of their own so that
# the rest of /usr/include (glibc's) never mixes with MinGW-w64's.
set(VINTREL_HEADER_ONLY ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${VINTREL_HEADER_ONLY})
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${VINTREL_HEADER_ONLY}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${VINTREL_HEADER_ONLY})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${VINTREL_HEADER_ONLY})
add_subdirectory(src/cli)

if(VINTREL_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/win32)
endif()

include(cmake/WindowsPackaging.cmake)
