# Assembles the one self-contained page from the sources in web/: the template
# page.html with, in its inert script elements, the scene shader converted to
# GLSL ES 3.00, the song's player (the worklet's text) and the synthesizer's
# module in base64; then the page's scripts, each an element of its own, in
# the order they build on each other: the piece's timing (constants written
# from timing/timing.h), features, picture, clock, scale, run, page.
#
#   cmake -DWEB_DIR=web -DSCENE=shader/scene.frag -DTIMING=timing/timing.h
#         -DMODULE=tarnwick-module.wasm -DOUTPUT=tarnwick.html
#         [-DTEST_SCRIPT=page_hooks.js -DTEST_WORKLET=tap.js] -P assemble.cmake
#
# The page's test build adds TEST_SCRIPT as its last script and TEST_WORKLET's
# processors to the worklet's text; the page itself holds neither.
# The file appears whole or not at all.
cmake_policy(VERSION 3.25)

foreach(input IN ITEMS WEB_DIR SCENE TIMING MODULE OUTPUT)
  if(NOT ${input})
    message(FATAL_ERROR "assemble.cmake: -D${input}= is missing")
  endif()
endforeach()

# The scene for WebGL2: the ES version line with high precision, no extension
# line, no explicit uniform locations (the page looks the uniforms up by name).
file(READ "${SCENE}" scene)
if(NOT scene MATCHES "^#version 330[^\n]*\n")
  message(FATAL_ERROR "${SCENE} does not begin with #version 330")
endif()
string(REGEX REPLACE "^#version 330[^\n]*\n" "#version 300 es\nprecision highp float;\nprecision highp int;\n" scene "${scene}")
string(REGEX REPLACE "#extension GL_ARB_explicit_uniform_location[^\n]*\n" "" scene "${scene}")
string(REGEX REPLACE "layout *\\( *location *= *[0-9]+ *\\) *" "" scene "${scene}")
if(scene MATCHES "layout *\\(|#extension")
  message(FATAL_ERROR "${SCENE}: a layout qualifier or an extension that GLSL ES 3.00 would not take")
endif()

execute_process(COMMAND base64 -w0 "${MODULE}" OUTPUT_VARIABLE module RESULT_VARIABLE failed)
if(failed OR module STREQUAL "")
  message(FATAL_ERROR "could not encode ${MODULE} in base64")
endif()

file(READ "${WEB_DIR}/player.js" player)
if(TEST_WORKLET)
  file(READ "${TEST_WORKLET}" test_worklet)
  string(APPEND player "\n${test_worklet}")
endif()

# The piece's timing as the page's clock needs it, from the header itself,
# so that the two can never part.
file(READ "${TIMING}" timing)
set(timing_script "// The piece's timing, written from timing/timing.h when the page was assembled.\n\n'use strict';\n\n")
foreach(name IN ITEMS sampleRate songFrames patternTimeUnit displayFrameMs)
  if(NOT timing MATCHES "constexpr [a-z:0-9_]+ ${name} = ([0-9. /]+);")
    message(FATAL_ERROR "${TIMING} no longer defines ${name} as a number")
  endif()
  string(APPEND timing_script "const ${name} = ${CMAKE_MATCH_1};\n")
endforeach()

# The scripts share one global scope: a name declared at the top of two of
# them would stop the later one (or quietly replace a function).
set(parts timing features picture clock scale run page)
foreach(part IN ITEMS features picture clock scale run page)
  file(READ "${WEB_DIR}/${part}.js" ${part}_script)
endforeach()
if(TEST_SCRIPT)
  file(READ "${TEST_SCRIPT}" test_script)
  list(APPEND parts test)
endif()
set(declared)
foreach(part IN LISTS parts)
  string(REGEX MATCHALL "\n(const|let|var|function|async function|class) [A-Za-z_$][A-Za-z0-9_$]*" declarations
         "\n${${part}_script}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".* " "" name "${declaration}")
    if(name IN_LIST declared)
      message(FATAL_ERROR "the page's ${part} script declares ${name}, which an earlier script declares too")
    endif()
    list(APPEND declared ${name})
  endforeach()
endforeach()

set(scripts)
foreach(part IN LISTS parts)
  string(TOLOWER "${${part}_script}" lower)
  if(lower MATCHES "</script")
    message(FATAL_ERROR "the ${part} script holds </script, which would end its element early")
  endif()
  string(APPEND scripts "<script>\n${${part}_script}</script>\n")
endforeach()
foreach(part IN ITEMS scene player)
  string(TOLOWER "${${part}}" lower)
  if(lower MATCHES "</script")
    message(FATAL_ERROR "the ${part} text holds </script, which would end its element early")
  endif()
endforeach()

file(READ "${WEB_DIR}/page.html" page)
string(REPLACE "@SCENE_SHADER@" "${scene}" page "${page}")
string(REPLACE "@PLAYER@" "${player}" page "${page}")
string(REPLACE "@MODULE@" "${module}" page "${page}")
string(REPLACE "@SCRIPTS@" "${scripts}" page "${page}")

file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
