# OrvikFlasher with a recording that is the package it was given, however spelt, or that a
# missing package would be once the recording is created: the program refuses before its window
# opens, exits with 2, names both files and leaves the package as it was. Run with -DPROGRAM=<OrvikFlasher> -DFOLDER=<a folder of the test's own>.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(package "${FOLDER}/firmware.bin")
set(content "the package's bytes, which no recording may replace\n")
file(WRITE "${package}" "${content}")
file(CREATE_LINK "${package}" "${FOLDER}/hard-link.bin")
file(CREATE_LINK "${package}" "${FOLDER}/symbolic-link.bin" SYMBOLIC)

# Each case: the recording's path, then the package's.
set(cases "${package}|${package}" "${FOLDER}/hard-link.bin|${package}"
          "${package}|${FOLDER}/symbolic-link.bin" "${FOLDER}/../app-same-file/firmware.bin|${package}"
          "${FOLDER}/missing.bin|${FOLDER}/../app-same-file/missing.bin")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" paths "${case}")
    list(GET paths 0 recording)
    list(GET paths 1 chosen)
    # A package that did not exist would be the recording the program has just created.
    set(existed FALSE)
    if(EXISTS "${chosen}")
        set(existed TRUE)
    endif()
    execute_process(COMMAND "${PROGRAM}" --record "${recording}" "${chosen}"
                    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET TIMEOUT 20)
    set(after "${content}")
    if(existed)
        file(READ "${chosen}" after)
    endif()
    set(expected "OrvikFlasher: The recording ${recording} is the same file as the package ${chosen}.")
    string(FIND "${err}" "${expected}" found)
    if(NOT code STREQUAL "2" OR found EQUAL -1 OR NOT after STREQUAL content)
        message(FATAL_ERROR "--record ${recording} ${chosen}: exit ${code}, standard error:\n"
                            "${err}\nexpected exit 2 and \"${expected}\"; the package "
                            "now holds ${after}")
    endif()
endforeach()
