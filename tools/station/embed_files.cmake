# SPDX-License-Identifier: Apache-2.0
# cmake -DDIR=<dir> -DFILES=<a;b> -DOUT=<file.cpp> -P embed_files.cmake
# Writes OUT: the files of DIR as byte arrays with their Content-Types, and
# FindWebFile over them (web_files.h).
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(arrays "")
set(table "")
set(index 0)
foreach(name ${FILES})
  file(READ ${DIR}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX MATCH "[^.]+$" extension ${name})
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"/${name}\", \"${types_${extension}}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT} "// Made by embed_files.cmake from ${DIR}.\n#include \"web_files.h\"\n\nnamespace Station {\nnamespace {\n\n${arrays}\nconst WebFile kFiles[] = {\n${table}};\n\n}  // namespace\n\nconst WebFile* FindWebFile(const std::string& path) {\n    for (const WebFile& file : kFiles) {\n        if (path == file.path) return &file;\n    }\n    return nullptr;\n}\n\n}  // namespace Station\n")
