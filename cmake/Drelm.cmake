# Build helpers shared by every folder.
#
# drelm_module(NAME [DEPS lib...] [PUBLIC_DEPS lib...])
#   A static library from the *.cpp files of the calling folder, with the folder's parent on
#   the include path (so code includes "platform/text/utf.h", "common/strings/strings.h", ...).
#   Each tests/*_test.cpp becomes its own GoogleTest program; other tests/*.cpp files are
#   shared helpers, compiled once and linked into each of them (and into other folders'
#   programs that name them with drelm_test_helpers). The file name picks the ctest label:
#   *_oracle_test.cpp -> oracle, *_e2e_test.cpp -> e2e, anything else -> unit.

function(drelm_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# The shared sample files lie beside the project; a checkout elsewhere names them with
# -DDRELM_SHARED_DIR=... .
set(DRELM_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH "Folder of the shared test corpus")

# The test programs' own sources are not optimised: GoogleTest's macros make large functions
# whose optimised compile costs most of a build, and the code they test is optimised in its
# libraries.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
  set(DRELM_TEST_OPTIMIZE -O0)
endif()

# The test programs' precompiled header: GoogleTest, GoogleMock and the standard headers most
# tests include take most of a small test's compile time. It is built once, in a program of its
# own compiled exactly as the test programs are, and every test program reuses it.
function(drelm_test_pch_target out)
  if(NOT TARGET drelm_test_pch)
    file(WRITE ${PROJECT_BINARY_DIR}/drelm_test_pch.cpp "int main() { return 0; }\n")
    add_executable(drelm_test_pch ${PROJECT_BINARY_DIR}/drelm_test_pch.cpp)
    target_link_libraries(drelm_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_compile_options(drelm_test_pch PRIVATE ${DRELM_TEST_OPTIMIZE})
    target_precompile_headers(drelm_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <filesystem> <fstream>
      <functional> <map> <memory> <optional> <sstream> <string> <thread> <vector>)
  endif()
  set(${out} drelm_test_pch PARENT_SCOPE)
endfunction()

# The object library that holds one shared test helper source, named after its path so that
# other folders' programs can name it too (drelm_test_helpers).
function(drelm_test_helper_name var src)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${src})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" relative "${relative}")
  set(${var} drelm_testobj_${relative} PARENT_SCOPE)
endfunction()

# drelm_test_helpers(TARGET SOURCE...) - links other folders' shared test helpers into a test
# program; each is compiled once, with its own folder's tests, not again for every program.
function(drelm_test_helpers target)
  foreach(src IN LISTS ARGN)
    drelm_test_helper_name(lib ${src})
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()

function(drelm_add_tests name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  drelm_test_pch_target(pch)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(REMOVE_ITEM helper_sources ${test_sources} "")
  set(definitions
      DRELM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DRELM_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
      DRELM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The helpers are compiled once and linked into every program of the folder.
  set(helper_libs)
  foreach(src IN LISTS helper_sources)
    drelm_test_helper_name(lib ${src})
    add_library(${lib} OBJECT ${src})
    target_link_libraries(${lib} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    # Compiled as the programs are (-fPIE, not a library's -fPIC), so that their precompiled
    # header serves it.
    set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${lib} PRIVATE ${DRELM_TEST_OPTIMIZE} -fPIE)
    target_precompile_headers(${lib} REUSE_FROM ${pch})
    target_compile_definitions(${lib} PRIVATE ${definitions})
    list(APPEND helper_libs ${lib})
  endforeach()
  set(first)
  foreach(src IN LISTS test_sources)
    get_filename_component(base ${src} NAME_WE)
    set(target ${name}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${helper_libs} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_options(${target} PRIVATE ${DRELM_TEST_OPTIMIZE})
    target_precompile_headers(${target} REUSE_FROM ${pch})
    target_compile_definitions(${target} PRIVATE ${definitions})
    if(NOT first)
      set(first ${target})
    endif()
    # COST orders a run without timings of an earlier one (a fresh clone): the long tests start
    # first, so that none of them starts last and makes the run's tail. End-to-end tests that
    # start a private Postfix take the longest, after the browser tests (100).
    set(cost 0)
    if(base MATCHES "_oracle_test$")
      set(label oracle)
    elseif(base MATCHES "_e2e_test$")
      set(label e2e)
      file(READ ${src} text)
      if(text MATCHES "MailHostFixture|InstalledCopyTest|RoadHost")
        set(cost 60)
      else()
        set(cost 20)
      endif()
    else()
      set(label unit)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} COST ${cost} ENVIRONMENT "DRELM_SHARED_DIR=${DRELM_SHARED_DIR}")
  endforeach()
  # What a folder adds to its programs after this (include folders, definitions such as a
  # program's path) the helpers get too, from the folder's first program.
  if(first)
    foreach(lib IN LISTS helper_libs)
      set_property(TARGET ${lib} APPEND PROPERTY INCLUDE_DIRECTORIES
                   "$<TARGET_PROPERTY:${first},INCLUDE_DIRECTORIES>")
      set_property(TARGET ${lib} APPEND PROPERTY COMPILE_DEFINITIONS
                   "$<TARGET_PROPERTY:${first},COMPILE_DEFINITIONS>")
    endforeach()
  endif()
endfunction()

function(drelm_module name)
  cmake_parse_arguments(M "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${M_PUBLIC_DEPS} Threads::Threads)
  if(M_DEPS)
    if(sources)
      target_link_libraries(${name} PRIVATE ${M_DEPS})
    else()
      target_link_libraries(${name} INTERFACE ${M_DEPS})
    endif()
  endif()
  drelm_add_tests(${name} LIBS ${name} ${M_DEPS})
endfunction()

# drelm_benchmark(NAME SOURCE LIBS...) - one Google Benchmark program.
function(drelm_benchmark name src)
  find_package(benchmark REQUIRED)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark Threads::Threads)
endfunction()

# drelm_library_soname(VAR NAME) - the SONAME of libNAME.so, the library the linker would take:
# what code that opens the library with dlopen at its first use must name.
function(drelm_library_soname var name)
  find_library(DRELM_LIBRARY_${name} NAMES ${name} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${DRELM_LIBRARY_${name}}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME[ \t]+([^ \t\r\n]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME found in ${DRELM_LIBRARY_${name}}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
