# message_table.cmake - compiles the engine's message table (run with cmake -P).
#
# Input INPUT: "0xID<TAB>text" lines, "#" comments and blank lines. Output OUTPUT_CPP: a source
# defining drelm::engine::report::EngineMessageTable() (entries sorted by id, texts as raw
# literals); OUTPUT_CATALOGUE: the input copied as the catalogue file. A line of another form,
# a duplicate id or a text holding the raw-literal delimiter stops the build.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${INPUT} lines ENCODING UTF-8)
set(ids "")
set(entries "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^0x([0-9A-Fa-f]+)\t(.*)$")
    message(FATAL_ERROR "${INPUT}: bad line: ${line}")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(text "${CMAKE_MATCH_2}")
  string(TOUPPER ${id} id)
  string(LENGTH ${id} width)
  while(width LESS 8)
    set(id "0${id}")
    math(EXPR width "${width} + 1")
  endwhile()
  if(id IN_LIST ids)
    message(FATAL_ERROR "${INPUT}: duplicate id 0x${id}")
  endif()
  if(text MATCHES "\\)msg\"")
    message(FATAL_ERROR "${INPUT}: text of 0x${id} holds the literal delimiter")
  endif()
  list(APPEND ids ${id})
  string(LENGTH "${text}" bytes)
  set(entry_${id} "    {0x${id}u, R\"msg(${text})msg\", ${bytes}u},\n")
endforeach()
list(SORT ids)
foreach(id IN LISTS ids)
  string(APPEND entries "${entry_${id}}")
endforeach()
list(LENGTH ids count)
file(WRITE ${OUTPUT_CPP}.tmp "// Generated from engine_messages.txt by message_table.cmake; do not edit.
#include \"engine/report/engine_messages.h\"

namespace drelm::engine::report {

namespace {
const common::StringTableEntry kEntries[] = {
${entries}};
const common::StringTable kTable{kEntries, ${count}};
}  // namespace

const common::StringTable& EngineMessageTable() { return kTable; }

}  // namespace drelm::engine::report
")
file(COPY_FILE ${OUTPUT_CPP}.tmp ${OUTPUT_CPP} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT_CPP}.tmp)
configure_file(${INPUT} ${OUTPUT_CATALOGUE} COPYONLY)
