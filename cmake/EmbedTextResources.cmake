# Writes OUTPUT: a C++ source defining the executable's exported text-resource
# table from RESOURCES, a list of name;type;file triples. Run by
# lf_embed_text_resources at build time (the list comes joined with '|').
string(REPLACE "|" ";" RESOURCES "${RESOURCES}")
set(entries "")
set(arrays "")
set(index 0)
list(LENGTH RESOURCES length)
while(index LESS length)
  list(GET RESOURCES ${index} name)
  math(EXPR i1 "${index} + 1")
  math(EXPR i2 "${index} + 2")
  list(GET RESOURCES ${i1} type)
  list(GET RESOURCES ${i2} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  math(EXPR n "${index} / 3")
  string(APPEND arrays "const char data${n}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", data${n}, ${size}u},\n")
  math(EXPR index "${index} + 3")
endwhile()
file(WRITE "${OUTPUT}.tmp" "// Generated from the text resources of the executable; do not edit.
#include \"util/text_resource.h\"

namespace
{
${arrays}
const Util::CTextResource entries[] = {
${entries}    {nullptr, nullptr, nullptr, 0u},
};
} // namespace

extern \"C\" __attribute__((visibility(\"default\"), used)) const Util::CTextResourceTable lf_text_resources = {
    entries, sizeof(entries) / sizeof(entries[0]) - 1};
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
