# Assembles the one self-contained page from the sources in web/: the template
# page.html with, in its inert script elements, the scene shader converted to
# GLSL ES 3.00, the worklet, the synthesizer's module in base64,
# the drawing's scale (a script of its own before the page's, which uses it)
# and the page's script.
#
#   cmake -DWEB_DIR=web -DSCENE=shader/scene.frag -DTIMING=timing/timing.h
#         -DMODULE=tarnwick-module.wasm -DOUTPUT=tarnwick.html -P assemble.cmake
#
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

file(READ "${WEB_DIR}/page.html" page)
file(READ "${WEB_DIR}/player.js" player)
file(READ "${WEB_DIR}/scale.js" scale)
file(READ "${WEB_DIR}/page.js" script)
# The page's clock repeats the piece's timing in JavaScript: held to the
# header's values here, so that the two can never part.
file(READ "${TIMING}" timing)
foreach(name IN ITEMS sampleRate songFrames patternTimeUnit)
  if(NOT timing MATCHES "constexpr std::uint32_t ${name} = ([0-9]+);")
    message(FATAL_ERROR "${TIMING} no longer defines ${name}")
  endif()
  set(value ${CMAKE_MATCH_1})
  if(NOT script MATCHES "\nconst ${name} = ${value};")
    message(FATAL_ERROR "web/page.js: ${name} is not ${value}, as ${TIMING} says")
  endif()
endforeach()

# The scale's script and the page's share one global scope: a name declared in
# both would stop the page's script (or quietly replace a function).
string(REGEX MATCHALL "\n(const|let|var|function|async function|class) [A-Za-z_$][A-Za-z0-9_$]*" scale_names "\n${scale}")
foreach(declaration IN LISTS scale_names)
  string(REGEX REPLACE ".* " "" name "${declaration}")
  if(script MATCHES "\n(const|let|var|function|async function|class) ${name}[^A-Za-z0-9_$]")
    message(FATAL_ERROR "web/page.js declares ${name}, which web/scale.js declares too")
  endif()
endforeach()

foreach(part IN ITEMS scene player scale script)
  string(TOLOWER "${${part}}" lower)
  if(lower MATCHES "</script")
    message(FATAL_ERROR "the ${part} text holds </script, which would end its element early")
  endif()
endforeach()
string(REPLACE "@SCENE_SHADER@" "${scene}" page "${page}")
string(REPLACE "@PLAYER@" "${player}" page "${page}")
string(REPLACE "@MODULE@" "${module}" page "${page}")
string(REPLACE "@SCALE@" "${scale}" page "${page}")
string(REPLACE "@PAGE@" "${script}" page "${page}")

file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
