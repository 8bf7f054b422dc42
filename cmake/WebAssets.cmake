# Embedded web assets: the files of a page compiled into the program, so nothing is read from
# disk or fetched at run time and there is no front-end build step.
#
#   drelm_web_assets(TARGET FUNCTION BASE_DIR file...)
# adds a generated source to TARGET that defines
#   std::span<const drelm::platform::web::WebAsset> FUNCTION();
# with each file served under "/" + its path relative to BASE_DIR. A file outside BASE_DIR (a
# script several programs' pages share, such as the file dialog) is served under "/" + its name;
# the word SHARED_PAGE_FILES among the files stands for those every page may use: the session
# bootstrap and element builder (page.js) and the file dialogs (file-dialog.js, file-dialog.css).
# The word BUNDLE serves the page (index.html) with its stylesheets joined into one file and its
# deferred scripts into another, each named by its content's hash and kept by the browser
# (embed_web_assets.cmake; web_server.h on the caching).
include_guard(GLOBAL)

function(drelm_web_assets target function base_dir)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${function}_assets.cpp)
  set(inputs "")
  set(bundle OFF)
  foreach(file IN LISTS ARGN)
    if(file STREQUAL "BUNDLE")
      set(bundle ON)
      continue()
    endif()
    if(file STREQUAL "SHARED_PAGE_FILES")
      list(APPEND inputs ${PROJECT_SOURCE_DIR}/platform/web/assets/page.js
           ${PROJECT_SOURCE_DIR}/common/dialogs/web/file-dialog.js
           ${PROJECT_SOURCE_DIR}/common/dialogs/web/file-dialog.css)
      continue()
    endif()
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${base_dir})
    list(APPEND inputs ${path})
  endforeach()
  string(REPLACE ";" "|" joined "${inputs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${function} -DBASE_DIR=${base_dir} -DBUNDLE=${bundle}
            "-DINPUTS=${joined}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cmake
    COMMENT "Embedding the web assets of ${function}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  # Every generated table names its files alike: each stays a unit of its own in a unity build.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

