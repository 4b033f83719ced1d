# What `cmake --install` makes from the built programs, included by the install
# script with the TARNWICK_* variables set (packaging/CMakeLists.txt): the icon,
# a still that tarnwick-capture draws; a manual page for each program, from its
# --help through help2man (TARNWICK_HELP2MAN, found before); the package's
# changelog. Pages and changelog carry the last commit's date, so that two
# installs of one commit are the same.
include(${TARNWICK_SOURCE_DIR}/cmake/source_date.cmake)
tarnwick_source_date_epoch(epoch ${TARNWICK_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # read by help2man and string(TIMESTAMP)
file(MAKE_DIRECTORY ${TARNWICK_WORK})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${errors}")
  endif()
endfunction()

function(gzip_into file)
  run("gzip of ${file}" gzip -n -9 -f ${file})
endfunction()

# The icon, drawn again only when the capture tool changed.
set(icon ${TARNWICK_WORK}/tarnwick.png)
if(NOT EXISTS ${icon} OR TARNWICK_CAPTURE IS_NEWER_THAN ${icon})
  message(STATUS "Drawing the icon: the piece at ${TARNWICK_ICON_MOMENT}, 256x256")
  run("tarnwick-capture (the icon)" ${TARNWICK_CAPTURE} --at ${TARNWICK_ICON_MOMENT} --size 256x256 -o ${icon})
endif()
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${TARNWICK_DATADIR}/icons/hicolor/256x256/apps TYPE FILE
     FILES ${icon})

# help2man reads each program's --help: its "Usage:" block (further forms
# with "or:", an empty line after it) is the page's synopsis, the rest its
# description, so the page shows the same words.
set(pages)
foreach(entry IN LISTS TARNWICK_PROGRAMS)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 program)
  list(GET entry 2 summary)
  set(page ${TARNWICK_WORK}/${name}.1)
  run("help2man ${name}" ${TARNWICK_HELP2MAN} --no-info --section=1 --version-string=${TARNWICK_VERSION}
      --name=${summary} --output=${page} ${program})
  gzip_into(${page})
  list(APPEND pages ${page}.gz)
endforeach()
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${TARNWICK_MANDIR}/man1 TYPE FILE FILES ${pages})

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${TARNWICK_WORK}/changelog "\
tarnwick (${TARNWICK_VERSION}) unstable; urgency=medium

  * Release ${TARNWICK_VERSION}.

 -- ${TARNWICK_MAINTAINER}  ${date}
")
gzip_into(${TARNWICK_WORK}/changelog)
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${TARNWICK_DOCDIR} TYPE FILE FILES ${TARNWICK_WORK}/changelog.gz)
