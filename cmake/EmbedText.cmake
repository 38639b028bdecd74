# Writes a C++ header that holds text files as string constants, so that text
# kept in files of its own (the shells' completion scripts) is built into the
# program. Each file becomes `inline constexpr std::string_view NAME`, NAME being
# the file's name without its extension.
# Run at build time: cmake -DOUT=header -DNAMESPACE=ns -DFILES=a;b -P EmbedText.cmake
cmake_minimum_required(VERSION 3.25)

set(delimiter "embedded")
set(body "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME_WE)
  file(READ ${file} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the end of a raw string, )${delimiter}\"")
  endif()
  string(APPEND body "inline constexpr std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n\n")
endforeach()

set(header "// Made by cmake/EmbedText.cmake from files of the source tree: edit those.\n#pragma once\n\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${body}}  // namespace ${NAMESPACE}\n")
# Left alone when unchanged, so that what includes it is not rebuilt.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE ${OUT} "${header}")
