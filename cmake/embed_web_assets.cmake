# embed_web_assets.cmake - run by drelm_web_assets (cmake -P): writes OUTPUT, a C++ source with
# each input file as a byte array and FUNCTION() listing them with their paths and types.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(arrays "")
set(entries "")
set(n 0)
foreach(path IN LISTS inputs)
  file(RELATIVE_PATH rel ${BASE_DIR} ${path})
  if(rel MATCHES "^\\.\\./")
    # A file from outside the page's own folder (shared by several pages, or a library from a
    # Debian package) is served by its name.
    get_filename_component(rel ${path} NAME)
  endif()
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
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) const unsigned char kAsset${n}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${rel}\", \"${type}\", std::string_view(reinterpret_cast<const char*>(kAsset${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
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
