# CLI11 and nlohmann/json, for the tool, the recordings' replay and the tests.
if(CMAKE_CROSSCOMPILING)
    # Both are header-only, and their Debian packages serve a cross build as well. Their CMake
    # packages lie outside the cross toolchain's root, and they would put all of the host's
    # /usr/include on the include path: a folder of the build holds links to just these two.
    set(ORVIK_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
    file(MAKE_DIRECTORY ${ORVIK_HEADER_ONLY_DIR})
    foreach(folder CLI nlohmann)
        file(CREATE_LINK /usr/include/${folder} ${ORVIK_HEADER_ONLY_DIR}/${folder} SYMBOLIC)
    endforeach()
    add_library(orvik_header_only INTERFACE)
    target_include_directories(orvik_header_only SYSTEM INTERFACE ${ORVIK_HEADER_ONLY_DIR})
    add_library(CLI11::CLI11 ALIAS orvik_header_only)
    add_library(nlohmann_json::nlohmann_json ALIAS orvik_header_only)
else()
    find_package(CLI11 REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
endif()
