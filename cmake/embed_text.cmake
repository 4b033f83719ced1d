# Turns a text file into a C++ source defining one NUL-terminated char array.
# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name [-DDEFINE="NAME value"] -P embed_text.cmake
# DEFINE adds "#define NAME value" after the text's leading #version and
# #extension lines, so one shader file yields a variant build of itself.
if(NOT DEFINE)
  file(READ "${INPUT}" hex HEX)
else()
  file(READ "${INPUT}" text)
  string(REGEX MATCH "^#version[^\n]*\n(#extension[^\n]*\n)*" head "${text}")
  if(head STREQUAL "")
    message(FATAL_ERROR "embed_text: ${INPUT} does not begin with a #version line")
  endif()
  string(LENGTH "${head}" headLength)
  string(SUBSTRING "${text}" ${headLength} -1 rest)
  set(text "${head}#define ${DEFINE}\n${rest}")
  string(HEX "${text}" hex)
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; edit that file instead.\nextern const char ${SYMBOL}[] = {\n${bytes}0x00};\n")
