# Cross-build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix), the programs
# statically linked so that they run without any DLL beside them:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Where Wine is installed, the tests run under it (ctest --test-dir build-win), in a Wine prefix
# of their own in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(IMGREBUILD_MINGW x86_64-w64-mingw32)
# The -posix compilers: their threads are those of the C++ standard library that GoogleTest uses.
set(CMAKE_C_COMPILER ${IMGREBUILD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IMGREBUILD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${IMGREBUILD_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${IMGREBUILD_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC for Windows may keep 32- and 64-byte vector values on a stack that Windows aligns to 16
# bytes only, and move them with instructions that fault unless the address is a multiple of 32
# or 64 (GCC bug 54412). The assembler (binutils 2.38 and later) writes every aligned vector move
# as its unaligned form, which is as fast on aligned data: the SIMD converters are safe in every
# width.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The C and C++ runtimes and the threads library linked in: the .exe files need no DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# zlib too: the target's libz.a, not the import library of a DLL that is not there.
set(ZLIB_USE_STATIC_LIBS ON)

# Tests run under Wine, quietly, in a prefix of the build tree's own (made at the first run),
# without the .NET and HTML engines that a console program does not need; cmake/wine-run.sh
# starts Wine's server for them.
find_program(IMGREBUILD_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(IMGREBUILD_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(IMGREBUILD_WINE64 AND IMGREBUILD_WINESERVER)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${IMGREBUILD_WINE64}
      ${IMGREBUILD_WINESERVER} ${CMAKE_BINARY_DIR}/wine)
else()
  # Without Wine the tests could neither be listed nor run: the build gives only the programs.
  set(IMGREBUILD_TESTS OFF CACHE BOOL "Build the tests")
endif()
