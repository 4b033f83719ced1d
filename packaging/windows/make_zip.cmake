# Makes OUTPUT, a zip of PROGRAMS, README.txt (TEXT with VERSION filled in and
# CRLF line ends) and SHA256SUMS.txt in a folder tarnwick/; run by the
# tarnwick-windows-zip target. Every entry has the same date (the last
# commit's), fixed modes, no owner or extra time fields, and the entries are
# in sorted order, so that one commit always gives the same archive. The zip
# is written under a temporary name and renamed when complete.
include(${SOURCE_DIR}/cmake/source_date.cmake)
tarnwick_source_date_epoch(epoch ${SOURCE_DIR})
# A zip holds times in two-second steps and zip rounds an odd second up: the
# even second at or before the commit's, so that the entries say what it did.
math(EXPR epoch "${epoch} - ${epoch} % 2")

set(folder tarnwick)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/${folder})
set(names)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  file(COPY_FILE ${program} ${WORK}/${folder}/${name})
  list(APPEND names ${name})
endforeach()

file(READ ${TEXT} text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${WORK}/${folder}/README.txt "${text}")
list(APPEND names README.txt)

list(SORT names)
set(sums)
foreach(name IN LISTS names)
  file(SHA256 ${WORK}/${folder}/${name} sum)
  string(APPEND sums "${sum}  ${name}\r\n")
endforeach()
file(WRITE ${WORK}/${folder}/SHA256SUMS.txt "${sums}")
list(APPEND names SHA256SUMS.txt)
list(SORT names)

set(entries)
foreach(name IN LISTS names)
  set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(name MATCHES "\\.exe$")
    list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  file(CHMOD ${WORK}/${folder}/${name} PERMISSIONS ${mode})
  list(APPEND entries ${folder}/${name})
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tarnwick-windows.zip: ${ARGV0} failed (${status})")
  endif()
endfunction()
run(touch --no-dereference -d @${epoch} ${folder} ${entries})
# Zip keeps local times: UTC, so that the date is the same everywhere.
# -X: no owner or extra time fields; -D: no folder entries.
run(${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9 partial.zip ${entries})
file(RENAME ${WORK}/partial.zip ${OUTPUT})
message(STATUS "tarnwick-windows.zip: ${entries}")
