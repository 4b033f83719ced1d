# What every test of a folder declares, checked where the folder ends:
#
#   tarnwick_test_tiers()     # last line of a tests/ folder's CMakeLists.txt
#
# The tier, as a label: quick (no display, sound server, browser, Wine or
# network: bash scripts/test.sh --quick runs these) or full (everything
# else; the full run takes both). A test without one stops the configure.
#
# The cores, as CTest's resource `cores` (build/test-resources.json, which
# scripts/test.sh hands to ctest with one job more than the machine has
# cores): a test that holds a real-time clock to a few milliseconds or
# measures frames per second is labelled `timed` and takes every core, so no
# other test's work runs beside it and no figure has to widen; a test
# labelled `background` runs its work at the lowest priority (nice 19),
# takes no core and runs beside any other but a timed one (the resource
# `quiet`: two slots, a timed test takes both, a background test one; even a
# niced build disturbs the sound servers' timing on a busy machine); any
# other takes one core.
#
# Mesa's shader cache, for every test: under build/test-cache, kept between
# runs, so a second run compiles no shader text the first compiled, and no
# test writes into the home folder's cache.
cmake_host_system_information(RESULT TARNWICK_CORES QUERY NUMBER_OF_LOGICAL_CORES)
set(TARNWICK_TEST_CACHE ${CMAKE_BINARY_DIR}/test-cache)
file(MAKE_DIRECTORY ${TARNWICK_TEST_CACHE}/mesa)  # Mesa makes no folder above its own
file(WRITE ${CMAKE_BINARY_DIR}/test-resources.json
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": [{\"id\": \"0\", \"slots\": ${TARNWICK_CORES}}], "
     "\"quiet\": [{\"id\": \"0\", \"slots\": 2}]}]}\n")

function(tarnwick_test_tiers)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    set(tiers ${labels})
    list(FILTER tiers INCLUDE REGEX "^(quick|full)$")
    list(LENGTH tiers count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "test ${test} has no tier: label it quick or full (cmake/test_tiers.cmake)")
    endif()
    if("timed" IN_LIST labels)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cores:${TARNWICK_CORES},quiet:2")
    elseif("background" IN_LIST labels)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "quiet:1")
    else()
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cores:1")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 MESA_SHADER_CACHE_DIR=${TARNWICK_TEST_CACHE}/mesa)
  endforeach()
endfunction()
