# Compiles the synthesizer into the web page's WebAssembly module with Debian's
# clang 14 and its WASI libraries (wasi-libc, libclang-rt-14-dev-wasm32,
# libc++-14-dev-wasm32, libc++abi-14-dev-wasm32):
#
#   cmake -S . -B build/web-module -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake
#
# The module is a reactor: no main, its exported functions called by the page;
# it imports nothing, since the synthesizer calls no system service. Plain
# clang with the WASI libraries compiles the sources unchanged and needs no
# glue code around the module: the page instantiates it with no imports.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(CMAKE_C_COMPILER clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER clang++-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")
# What a user is given carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-all")
