# Compiles the synthesizer into the web page's WebAssembly module with Debian's
# clang N and its WASI libraries (wasi-libc, libclang-rt-N-dev-wasm32,
# libc++-N-dev-wasm32, libc++abi-N-dev-wasm32), N being TARNWICK_WASM_LLVM
# (19 on Debian 13, 14 on Debian 12; web/CMakeLists.txt finds it):
#
#   cmake -S . -B build/web-module -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake -DTARNWICK_WASM_LLVM=14
#
# The module is a reactor: no main, its exported functions called by the page;
# it imports nothing, since the synthesizer calls no system service. Plain
# clang with the WASI libraries compiles the sources unchanged and needs no
# glue code around the module: the page instantiates it with no imports.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

if(NOT TARNWICK_WASM_LLVM)
  set(TARNWICK_WASM_LLVM 14)
endif()
find_program(CMAKE_C_COMPILER clang-${TARNWICK_WASM_LLVM} REQUIRED)
find_program(CMAKE_CXX_COMPILER clang++-${TARNWICK_WASM_LLVM} REQUIRED)
# Try-compiles read this file again: they get the version too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WASM_LLVM)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")
# What a user is given carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-all")
