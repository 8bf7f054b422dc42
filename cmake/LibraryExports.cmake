# drelm_library_exports(TARGET EXPORT_LIST HEADER HIDDEN_SYMBOL)
#
# Makes a shared library export exactly the names of its export list (one a line; "#" lines
# are comments; a name followed by "pending" is declared but not exported yet): a linker
# version script made from the list, hidden visibility for the library's own code, no symbol
# of a linked archive exported (--exclude-libs), calls inside the library bound to itself
# (-Bsymbolic-functions), so two such libraries in one process never share state. Code that
# defines an export must be part of the library's own sources or objects: an archive's symbols
# cannot be exported past --exclude-libs.
#
# Also adds the test program TARGET_exports_test (checks/library_exports_test.cpp): the built
# library's dynamic symbols are exactly the exported names, each resolves, pending ones and
# HIDDEN_SYMBOL (an internal mangled name) do not; a generated check fails to compile when
# HEADER lacks a name of the list.
function(drelm_library_exports target export_list header hidden_symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${export_list})
  file(STRINGS ${export_list} export_lines REGEX "^[A-Za-z_]")
  set(exported_names)
  set(all_names)
  foreach(line IN LISTS export_lines)
    string(REGEX MATCH "^[A-Za-z0-9_]+" name "${line}")
    list(APPEND all_names ${name})
    if(NOT line MATCHES "[ \t]pending$")
      list(APPEND exported_names ${name})
    endif()
  endforeach()

  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN exported_names ";\n    " global_names)
  file(CONFIGURE OUTPUT ${version_script}
       CONTENT "{\n  global:\n    ${global_names};\n  local:\n    *;\n};\n")

  set(declared_check ${CMAKE_CURRENT_BINARY_DIR}/${target}_declared_check.cpp)
  set(declared_lines "")
  foreach(name IN LISTS all_names)
    string(APPEND declared_lines "static_assert(sizeof(&::${name}) != 0, \"${header} declares ${name}\");\n")
  endforeach()
  file(CONFIGURE OUTPUT ${declared_check}
       CONTENT "// Generated from ${export_list}: every export is declared by ${header}.\n#include \"${header}\"\n${declared_lines}")

  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${version_script}
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic-functions)
  # clang leaves the sanitizer runtime out of shared libraries (the fuzz programs bring it), so
  # the fuzz build cannot ask for every symbol to be resolved here.
  if(NOT DRELM_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()

  set(test ${target}_exports_test)
  add_executable(${test} ${PROJECT_SOURCE_DIR}/cmake/checks/library_exports_test.cpp ${declared_check})
  target_include_directories(${test} PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${test} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${test} PRIVATE
    LIBRARY_FILE="$<TARGET_FILE:${target}>" EXPORT_LIST="${export_list}"
    HIDDEN_SYMBOL="${hidden_symbol}")
  add_dependencies(${test} ${target})
  gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${target}." PROPERTIES LABELS unit)
endfunction()
