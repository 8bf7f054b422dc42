# String tables: one text resource ("ID<TAB>text" lines, C escapes allowed) per deliverable,
# compiled at build time into a source that defines that deliverable's ModuleStringTable().
#
# Include this file from the folder that builds the deliverable, then:
#   drelm_string_table(TARGET RESOURCE.txt)
# adds the generated table to TARGET's sources. A target must get at most one table.
include_guard(GLOBAL)

# drelm_string_table(target resource) - compiles resource into target's string table.
function(drelm_string_table target resource)
  if(NOT TARGET drelm_string_table_gen)
    add_executable(drelm_string_table_gen ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/string_table_gen.cpp)
  endif()
  get_filename_component(input ${resource} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_string_table.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND drelm_string_table_gen ${input} ${output}
    DEPENDS drelm_string_table_gen ${input}
    COMMENT "Compiling string table ${resource} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
