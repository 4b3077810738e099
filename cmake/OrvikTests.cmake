# GoogleTest for the test suites, and one way to register a suite on every platform.

include(GoogleTest)

if(WIN32)
    # The cross builds compile GoogleTest from Debian's source package (package googletest),
    # whose targets carry the same GTest:: names as the installed package's; the libraries of
    # libgtest-dev are built for Linux.
    set(ORVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Someone else's code: built without this project's warning flags, its headers included as
    # system headers.
    get_directory_property(orvikCompileOptions COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    add_subdirectory(${ORVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL
                     SYSTEM)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${orvikCompileOptions}")
else()
    find_package(GTest REQUIRED)
endif()

# Registers the tests of a GoogleTest program under `label`. Natively each test becomes a CTest
# test of its own. A cross-built program runs under the build's emulator (Wine), where every
# start costs seconds, so it is one CTest test that reports only its failures; a cross build
# without an emulator registers nothing.
function(orvik_add_gtest target label)
    if(NOT CMAKE_CROSSCOMPILING)
        gtest_discover_tests(${target} PROPERTIES LABELS ${label})
    elseif(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
        set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 600)
    endif()
endfunction()
