# Cross-builds for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread
# and std::mutex). Everything links statically, so no MinGW runtime DLL has to travel with the
# programs. Tests run under Wine through the wrapper below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVIK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# One throw-away Wine prefix per build tree; scripts/test-windows.sh deletes it after the run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh
                                  ${CMAKE_BINARY_DIR}/wine-prefix)
