# The Debian package: cpack -G DEB in the build folder makes
# tarnwick_VERSION_amd64.deb of what `cmake --install` installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARNWICK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audiovisual piece: a creature walking over dunes")
set(CPACK_PACKAGE_DESCRIPTION "\
A self-running, real-time audiovisual piece: a four-legged creature walks
over sand dunes and leaves a trail of footprints, ray-marched by one
fragment shader, to a 136-second song that a small table-driven software
synthesizer renders while it plays. It takes the screen, ends with the song
or at once on Escape.

The package holds the piece at two resolutions (tarnwick-1080 and
tarnwick-720, each with a desktop entry), tarnwick-capture, which renders
stills and videos of any span without a display, and tarnwick-wav, which
writes the song as a WAV file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Videos from tarnwick-capture go through ffmpeg's command-line program.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
include(CPack)
