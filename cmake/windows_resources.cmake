# The Windows programs' resources, compiled by mingw-w64's windres (CMake's RC
# language): the application manifest (packaging/windows/tarnwick.manifest.in),
# a version block and the icon, a still of the piece at the sizes Explorer
# shows. Included by the Windows build (cmake/mingw-w64.cmake) only.
#
#   tarnwick_windows_resources(tarnwick-720 "tarnwick, full screen at 1280x720")
#
# The icon is drawn as the Linux package's is: tarnwick-capture draws the
# still at TARNWICK_ICON_MOMENT, tarnwick-icon packs it into an .ico. Both run
# here, so they come from a native build of this source: the one that
# TARNWICK_NATIVE_BUILD names, else one this build makes in native-tools/
# (with what the native build needs installed: bash scripts/setup.sh).
enable_language(RC)

set(TARNWICK_NATIVE_BUILD "" CACHE PATH
    "a native build of this source with tarnwick-capture and tarnwick-icon built; empty: one made in native-tools/")
if(TARNWICK_NATIVE_BUILD)
  set(native ${TARNWICK_NATIVE_BUILD})
  set(native_target)
  foreach(tool IN ITEMS tools/capture/tarnwick-capture tools/icon/tarnwick-icon)
    if(NOT EXISTS ${native}/${tool})
      message(FATAL_ERROR "TARNWICK_NATIVE_BUILD has no ${tool}: build it there first")
    endif()
  endforeach()
else()
  include(ExternalProject)
  set(native ${CMAKE_BINARY_DIR}/native-tools)
  ExternalProject_Add(tarnwick-native-tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${native}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCHMARKS=OFF -DTARNWICK_WEB=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tarnwick-capture tarnwick-icon
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${native}/tools/capture/tarnwick-capture ${native}/tools/icon/tarnwick-icon)
  set(native_target tarnwick-native-tools)
endif()

set(resources ${CMAKE_BINARY_DIR}/resources)
set(still ${resources}/tarnwick-256.png)
set(TARNWICK_ICON ${resources}/tarnwick.ico)
add_custom_command(
  OUTPUT ${still}
  COMMAND ${native}/tools/capture/tarnwick-capture --at ${TARNWICK_ICON_MOMENT} --size 256x256 -o ${still}
  DEPENDS ${native}/tools/capture/tarnwick-capture ${native_target}
  COMMENT "Drawing the icon's still: the piece at ${TARNWICK_ICON_MOMENT}"
  VERBATIM)
# The sizes Explorer and the taskbar ask for at display scales of 100 to 250 %.
add_custom_command(
  OUTPUT ${TARNWICK_ICON}
  COMMAND ${native}/tools/icon/tarnwick-icon ${still} ${TARNWICK_ICON} 16 20 24 32 40 48 64 96 256
  DEPENDS ${native}/tools/icon/tarnwick-icon ${still} ${native_target}
  VERBATIM)
add_custom_target(tarnwick-windows-icon DEPENDS ${TARNWICK_ICON})

# The copyright line as the Debian package states it.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/copyright copyright_line REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" copyright_holder "${copyright_line}")
set(TARNWICK_RESOURCE_COPYRIGHT "Copyright ${copyright_holder}")
string(REGEX REPLACE "^[0-9, -]+ *" "" TARNWICK_RESOURCE_AUTHORS "${copyright_holder}")
set(TARNWICK_RESOURCE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(TARNWICK_RESOURCE_NUMBERS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)

function(tarnwick_windows_resources target description)
  set(TARNWICK_RESOURCE_NAME ${target})
  set(TARNWICK_RESOURCE_DESCRIPTION "${description}")
  set(TARNWICK_RESOURCE_MANIFEST ${resources}/${target}.manifest)
  set(rc ${resources}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.manifest.in ${TARNWICK_RESOURCE_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reports no dependencies: the files it reads, named.
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
                              OBJECT_DEPENDS "${TARNWICK_RESOURCE_MANIFEST};${TARNWICK_ICON}")
  add_dependencies(${target} tarnwick-windows-icon)
endfunction()
