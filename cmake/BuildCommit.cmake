# Run at every build (flow/CMakeLists.txt): writes the commit the source is checked out at,
# `git rev-parse --short HEAD`, into a header, rewritten only when it changed, so that a new
# commit rebuilds the one file that includes it and nothing else. "unknown" where the source is
# no checkout of its own (a tarball, or one unpacked inside another repository) or git is missing.
#
# Takes SOURCE_DIR, OUTPUT and GIT_EXECUTABLE.
set(commit "unknown")
if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE topFailed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT topFailed)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(NOT topFailed AND top STREQUAL source)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short HEAD
                        OUTPUT_VARIABLE head RESULT_VARIABLE headFailed
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT headFailed AND head MATCHES "^[0-9a-f]+$")
            set(commit "${head}")
        endif()
    endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}"
     CONTENT "// Written at build time by cmake/BuildCommit.cmake.\n#pragma once\n\n#define ORVIK_COMMIT \"${commit}\"\n"
     @ONLY)
