# The 32-bit variant of mingw-w64-x86_64.cmake, for a build-only check that the core stays clean
# for 32-bit targets.
set(VAROK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
