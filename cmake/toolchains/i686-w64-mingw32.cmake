# Cross-builds for 32-bit Windows with Debian's mingw-w64 (POSIX thread model), statically linked.
# Build only: no emulator is set, as this machine cannot run 32-bit Windows programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ORVIK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
