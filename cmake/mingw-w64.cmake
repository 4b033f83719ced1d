# Cross-compiles the Windows programs with Debian's mingw-w64 (64-bit, POSIX
# thread model, so that the C++ standard library's threads work too):
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Every runtime is linked statically, so that a program imports only DLLs that
# Windows ships (KERNEL32, USER32, GDI32, OPENGL32, WINMM and msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${mingw_triple}-windres)
find_program(TARNWICK_MINGW_OBJDUMP ${mingw_triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the programs' headers, so that two builds of one commit give
# the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# What a user is given carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
