# The version data that the `vintrel` executable carries, written into it as an
# ELF package-metadata note. PROJECT_VERSION is the one source of the file version.

# The product version is fixed per product line, not per build.
set(VINTREL_PRODUCT_VERSION "1.0.0.0")

function(vintrel_json_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Keys and values in the order they are written.
set(VINTREL_NOTE_FIELDS
  type "deb"
  name "vintrel"
  version "${PROJECT_VERSION}"
  FileDescription "Vintrel"
  FileVersion "${PROJECT_VERSION}"
  InternalName "Vintrel"
  ProductName "Vintrel"
  ProductVersion "${VINTREL_PRODUCT_VERSION}"
  LegalTrademarks ""
  OriginalFilename ""
  Comments "")

set(json "")
list(LENGTH VINTREL_NOTE_FIELDS field_count)
math(EXPR last "${field_count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET VINTREL_NOTE_FIELDS ${i} key)
  list(GET VINTREL_NOTE_FIELDS ${j} value)
  vintrel_json_escape(key "${key}")
  vintrel_json_escape(value "${value}")
  if(json)
    string(APPEND json ",")
  endif()
  string(APPEND json "\"${key}\":\"${value}\"")
endforeach()
set(VINTREL_NOTE_JSON "{${json}}")

# The assembler string needs its own escaping of backslashes and quotes.
string(REPLACE "\\" "\\\\" VINTREL_NOTE_JSON_ASM "${VINTREL_NOTE_JSON}")
string(REPLACE "\"" "\\\"" VINTREL_NOTE_JSON_ASM "${VINTREL_NOTE_JSON_ASM}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/PackageNote.cpp.in
  ${CMAKE_BINARY_DIR}/generated/PackageNote.cpp @ONLY)

# Linked as an object of the executable itself, never through an archive, so the
# note is always pulled in; the undefined-symbol request also keeps it under
# --gc-sections.
target_sources(vintrel PRIVATE ${CMAKE_BINARY_DIR}/generated/PackageNote.cpp)
target_link_options(vintrel PRIVATE "LINKER:--undefined=vintrel_package_note")

# The reader's tests look at the real executable, so it must be built first.
if(TARGET platform_tests)
  target_compile_definitions(platform_tests PRIVATE VINTREL_APP_PATH="$<TARGET_FILE:vintrel>")
  add_dependencies(platform_tests vintrel)
endif()

# The window test carries the same note, so the caption it sees is the one the program shows.
if(TARGET Layout_test)
  target_sources(Layout_test PRIVATE ${CMAKE_BINARY_DIR}/generated/PackageNote.cpp)
  target_link_options(Layout_test PRIVATE "LINKER:--undefined=vintrel_package_note")
  target_compile_definitions(Layout_test PRIVATE VINTREL_EXPECTED_CAPTION="Vintrel v${PROJECT_VERSION}")
endif()
