# Writes OUTPUT, a C++ source holding the files listed in FILES ("|"-separated paths relative to
# BASE) as a
# table of (relative path, bytes) that the program reads as a read-only file tree.
file(WRITE ${OUTPUT}.tmp "// Generated from files under ${BASE}; do not edit.\n#include \"app/server/embedded_files.hpp\"\n\nnamespace fm::embedded {\nnamespace {\n")
string(REPLACE "|" ";" FILES "${FILES}")
set(index 0)
set(table "")
foreach(relative ${FILES})
  file(READ ${BASE}/${relative} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(APPEND ${OUTPUT}.tmp "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${relative}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(APPEND ${OUTPUT}.tmp "}  // namespace\n\nconst std::vector<File>& files() {\n  static const std::vector<File> all = {\n${table}  };\n  return all;\n}\n\n}  // namespace fm::embedded\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
