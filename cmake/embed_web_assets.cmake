# embed_web_assets.cmake - run by drelm_web_assets (cmake -P): writes OUTPUT, a C++ source with
# each input file as a byte array and FUNCTION() listing them with their paths and types.
#
# With BUNDLE on, the page's index.html is served with its stylesheets as one file and its
# deferred scripts as another (each the files joined in the order the page names them), under
# names made of the content's hash, which the browser may keep (see web_server.h); the files
# the page names are not served on their own. One request each in place of one per file: a
# loopback page's load is mostly the round trips and the browser's per-request work.
cmake_minimum_required(VERSION 3.25)  # the project's policies in script mode too (if IN_LIST)
string(REPLACE "|" ";" inputs "${INPUTS}")
set(arrays "")
set(entries "")
set(n 0)

# served_name(PATH VAR) - the path a file is served under (without the leading "/").
function(served_name path var)
  file(RELATIVE_PATH rel ${BASE_DIR} ${path})
  if(rel MATCHES "^\\.\\./")
    # A file from outside the page's own folder (shared by several pages, or a library from a
    # Debian package) is served by its name.
    get_filename_component(rel ${path} NAME)
  endif()
  set(${var} ${rel} PARENT_SCOPE)
endfunction()

# embed(FILE NAME TYPE CACHE) - FILE's bytes served as "/NAME".
macro(embed file name type cache)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) const unsigned char kAsset${n}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", std::string_view(reinterpret_cast<const char*>(kAsset${n}), ${size}), ${cache}},\n")
  math(EXPR n "${n} + 1")
endmacro()

set(bundled "")
if(BUNDLE)
  set(page "")
  foreach(path IN LISTS inputs)
    served_name(${path} rel)
    if(rel STREQUAL "index.html")
      set(page ${path})
    endif()
  endforeach()
  if(page STREQUAL "")
    message(FATAL_ERROR "${FUNCTION}: a bundled page needs its index.html")
  endif()
  file(READ ${page} html)
  # path_of(NAME VAR) - the input served as NAME.
  function(path_of name var)
    foreach(path IN LISTS inputs)
      served_name(${path} rel)
      if(rel STREQUAL name)
        set(${var} ${path} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    message(FATAL_ERROR "${FUNCTION}: index.html names ${name}, which is not among the page's files")
  endfunction()
  # Each kind: the tags the page has (one a line), their files joined into one, and the page's
  # first such tag naming the joined file in place of them all.
  foreach(kind css js)
    if(kind STREQUAL "css")
      set(tag_pattern "<link rel=\"stylesheet\" href=\"/?([^\"]+)\">\n")
      set(any_pattern "<link[^>]*rel=\"stylesheet\"")
      set(type "text/css; charset=utf-8")
      set(separator "\n")
    else()
      set(tag_pattern "<script src=\"/?([^\"]+)\" defer></script>\n")
      set(any_pattern "<script")
      set(type "text/javascript; charset=utf-8")
      # Each file stays a statement list of its own (a file ending without a semicolon).
      set(separator "\n;\n")
    endif()
    string(REGEX MATCHALL "${tag_pattern}" tags "${html}")
    string(REGEX MATCHALL "${any_pattern}" any "${html}")
    list(LENGTH tags count)
    list(LENGTH any any_count)
    if(NOT count EQUAL any_count)
      message(FATAL_ERROR "${FUNCTION}: index.html has ${kind} tags other than one a line of the form ${tag_pattern}")
    endif()
    if(count EQUAL 0)
      continue()
    endif()
    set(joined "")
    foreach(tag IN LISTS tags)
      string(REGEX REPLACE "${tag_pattern}" "\\1" name "${tag}")
      path_of(${name} path)
      file(READ ${path} text)
      string(APPEND joined "/* ${name} */\n${text}${separator}")
      list(APPEND bundled ${path})
    endforeach()
    string(SHA256 hash "${joined}")
    string(SUBSTRING ${hash} 0 16 hash)
    set(name "page-${hash}.${kind}")
    file(WRITE ${OUTPUT}.${kind} "${joined}")
    embed(${OUTPUT}.${kind} ${name} "${type}" true)
    list(GET tags 0 first)
    if(kind STREQUAL "css")
      string(REPLACE "${first}" "<link rel=\"stylesheet\" href=\"${name}\">\n@BUNDLE@" html "${html}")
    else()
      string(REPLACE "${first}" "<script src=\"${name}\" defer></script>\n@BUNDLE@" html "${html}")
    endif()
    foreach(tag IN LISTS tags)
      string(REPLACE "${tag}" "" html "${html}")
    endforeach()
    string(REPLACE "@BUNDLE@" "" html "${html}")
  endforeach()
  file(WRITE ${OUTPUT}.html "${html}")
  embed(${OUTPUT}.html index.html "text/html; charset=utf-8" false)
  list(APPEND bundled ${page})
endif()

foreach(path IN LISTS inputs)
  if(path IN_LIST bundled)
    continue()
  endif()
  served_name(${path} rel)
  get_filename_component(ext ${path} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  else()
    set(type "application/octet-stream")
  endif()
  embed(${path} ${rel} "${type}" false)
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the page's files; do not edit.
#include <span>
#include <string_view>
#include \"platform/web/web_server.h\"
namespace {
${arrays}const drelm::platform::web::WebAsset kAssets[] = {
${entries}};
}  // namespace
std::span<const drelm::platform::web::WebAsset> ${FUNCTION}() { return kAssets; }
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
