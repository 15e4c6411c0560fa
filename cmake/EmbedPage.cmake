# Turns the page folder into a C++ source that holds every file's bytes:
#   cmake -DPAGE_DIR=<folder> -DOUTPUT=<file.cc> -P EmbedPage.cmake
# The generated source defines quarvix::shell::embedded_page_files(), the files
# keyed by their path below the folder ("/index.html"). Hidden files are left out.
file(GLOB_RECURSE files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  if(rel MATCHES "(^|/)\\.")
    continue()
  endif()
  file(READ ${PAGE_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps empty files legal; it is not part of the file.
  string(APPEND arrays "alignas(16) constexpr unsigned char FILE_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", std::string_view(reinterpret_cast<const char*>(FILE_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the page folder at build time; do not edit.
#include \"app/shell/embedded_page.h\"

namespace quarvix::shell {
namespace {
${arrays}
const PageFile FILES[] = {
${table}    {\"\", std::string_view()},
};
}  // namespace

std::span<const PageFile> embedded_page_files() { return std::span<const PageFile>(FILES, ${index}); }

}  // namespace quarvix::shell
")
# Rewrite only on change, so an unchanged page rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
