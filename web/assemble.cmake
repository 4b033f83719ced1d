# Assembles the one self-contained page from the sources in web/: the template
# page.html with, in its inert script elements, the scene shader converted to
# GLSL ES 3.00, the song's player (the worklet's text) and the synthesizer's
# module in base64; then the page's scripts, each an element of its own, in
# the order they build on each other: the piece's timing (constants written
# from timing/timing.h), features, scale, picture, clock, shown, overlay, run,
# page.
#
# The scripts share one global scope, so each says what it takes and what it
# gives in two lines of its opening comment, and gives one object:
#
#     // takes: features, frameScale     (or: nothing)
#     // gives: picture                  (or: nothing)
#
# A script that declares a name at its top level that its gives line does not
# name, takes a name no earlier script gives, or uses one of the page's names
# that its takes line does not name, is refused; so is a name declared twice.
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
set(timing_script "// The piece's timing, written from timing/timing.h when the page was assembled.\n//\n")
string(APPEND timing_script "// takes: nothing\n// gives: timing\n\n'use strict';\n\nconst timing = Object.freeze({\n")
foreach(name IN ITEMS sampleRate songFrames patternTimeUnit displayFrameMs)
  if(NOT timing MATCHES "constexpr [a-z:0-9_]+ ${name} = ([0-9. /]+);")
    message(FATAL_ERROR "${TIMING} no longer defines ${name} as a number")
  endif()
  string(APPEND timing_script "  ${name}: ${CMAKE_MATCH_1},\n")
endforeach()
string(APPEND timing_script "});\n")

set(parts timing features scale picture clock shown overlay run page)
foreach(part IN ITEMS features scale picture clock shown overlay run page)
  file(READ "${WEB_DIR}/${part}.js" ${part}_script)
endforeach()
if(TEST_SCRIPT)
  file(READ "${TEST_SCRIPT}" test_script)
  list(APPEND parts test)
endif()

# A script's "// takes:" or "// gives:" line as a list, "nothing" as none.
function(script_names part key out)
  if(NOT "\n${${part}_script}" MATCHES "\n// ${key}: ([^\n]*)")
    message(FATAL_ERROR "the page's ${part} script has no '// ${key}:' line")
  endif()
  string(REGEX REPLACE "[ \t]+" "" names "${CMAKE_MATCH_1}")
  if(names STREQUAL "nothing")
    set(names "")
  endif()
  string(REPLACE "," ";" names "${names}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(page_names)
foreach(part IN LISTS parts)
  script_names(${part} gives ${part}_gives)
  list(APPEND page_names ${${part}_gives})
endforeach()

set(declared)
set(given)
foreach(part IN LISTS parts)
  string(REGEX MATCHALL "\n(const|let|var|function|async function|class) [A-Za-z_$][A-Za-z0-9_$]*" declarations
         "\n${${part}_script}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".* " "" name "${declaration}")
    if(name IN_LIST declared)
      message(FATAL_ERROR "the page's ${part} script declares ${name}, which an earlier script declares too")
    endif()
    if(NOT name IN_LIST ${part}_gives)
      message(FATAL_ERROR "the page's ${part} script declares ${name} at its top level but does not give it")
    endif()
    list(APPEND declared ${name})
  endforeach()
  foreach(name IN LISTS ${part}_gives)
    if(NOT "\n${${part}_script}" MATCHES "\n(const|let|var|function|async function|class) ${name}[^A-Za-z0-9_$]")
      message(FATAL_ERROR "the page's ${part} script gives ${name} but does not declare it")
    endif()
  endforeach()
  script_names(${part} takes takes)
  foreach(name IN LISTS takes)
    if(NOT name IN_LIST given)
      message(FATAL_ERROR "the page's ${part} script takes ${name}, which no earlier script gives")
    endif()
  endforeach()
  # The page's names the script's code uses: comments, the text of strings
  # (a template's ${} expressions are code) and members (a.name) are no use.
  string(REGEX REPLACE "//[^\n]*" "" code "${${part}_script}")
  string(REGEX REPLACE "'[^'\n]*'" "''" code "${code}")
  string(REGEX REPLACE "\"[^\"\n]*\"" "\"\"" code "${code}")
  string(REGEX REPLACE "[][;]" " " code "${code}")
  string(REPLACE "`" ";" pieces "${code}")
  list(LENGTH pieces count)
  set(code "")
  foreach(index RANGE 0 ${count})
    if(index EQUAL count)
      break()
    endif()
    list(GET pieces ${index} piece)
    math(EXPR inside "${index} % 2")
    if(inside)
      string(REGEX MATCHALL "\\$\\{[^}]*\\}" piece "${piece}")
      string(REPLACE ";" " " piece "${piece}")
    endif()
    string(APPEND code " ${piece}")
  endforeach()
  string(REGEX REPLACE "\\.[ \n]*[A-Za-z_$][A-Za-z0-9_$]*" "." code "${code}")
  string(REGEX MATCHALL "[A-Za-z_$][A-Za-z0-9_$]*" words "${code}")
  list(REMOVE_DUPLICATES words)
  foreach(name IN LISTS words)
    if(name IN_LIST page_names AND NOT name IN_LIST ${part}_gives AND NOT name IN_LIST takes)
      if(name IN_LIST given)
        message(FATAL_ERROR "the page's ${part} script uses ${name} but its '// takes:' line does not name it")
      endif()
      message(FATAL_ERROR "the page's ${part} script uses ${name}, which no earlier script gives")
    endif()
  endforeach()
  list(APPEND given ${${part}_gives})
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
