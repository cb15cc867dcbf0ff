# Cross-builds varok-nt with Debian's mingw-w64 (the posix-thread compilers, which have
# std::thread and std::mutex) and runs what it builds under wine. Use with
# -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVAROK_PLATFORM=nt; a GoogleTest built for
# mingw is found through VAROK_MINGW_PREFIX (its install prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT VAROK_MINGW_TRIPLET)
  set(VAROK_MINGW_TRIPLET x86_64-w64-mingw32)
endif()

set(CMAKE_C_COMPILER ${VAROK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VAROK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VAROK_MINGW_TRIPLET}-windres)

# The program and the tests carry their runtime: no libgcc, libstdc++ or winpthread DLL beside
# the exe, so varok.exe runs from any directory.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_FIND_ROOT_PATH /usr/${VAROK_MINGW_TRIPLET} ${VAROK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the libraries built for mingw only, never the build machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VAROK_MINGW_TRIPLET}/lib/pkgconfig:${VAROK_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Passed on to try_compile and to the GoogleTest build.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VAROK_MINGW_TRIPLET VAROK_MINGW_PREFIX)

# ctest and gtest_discover_tests start the test binary through wine. Debian installs the 64-bit
# loader outside PATH; the wine script beside it would ask for wine32.
find_program(VAROK_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 NO_CMAKE_FIND_ROOT_PATH)
# Through tools/wine-run.sh, which hands the program's output on only once it has ended, so
# that what wine leaves running never holds CMake's or ctest's pipe.
if(VAROK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh ${VAROK_WINE64})
endif()
