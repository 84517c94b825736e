# The plain C++ tests of the core, one folder per source folder (tests/engine for src/engine,
# and so on), built into one program on Linux and on Windows alike.
set(VINTREL_UNIT_TEST_FOLDERS engine detect link session report window)
set(VINTREL_CORE_TESTS)
foreach(folder ${VINTREL_UNIT_TEST_FOLDERS})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${folder}/*_test.cpp)
  list(APPEND VINTREL_CORE_TESTS ${found})
endforeach()
# The registry's buffers decoded: plain C++, so it runs on Linux too. The other tests in that
# folder need Windows (tests/platform/windows/CMakeLists.txt).
list(APPEND VINTREL_CORE_TESTS ${CMAKE_CURRENT_LIST_DIR}/platform/windows/RegistryValues_test.cpp)
