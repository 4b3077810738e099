# What every Windows file of the project says about itself in its version resource (Explorer's
# Details tab, the installer's "Installed apps" entry): one place for the product, the company
# and the copyright, which the tests read back from the built files.
set(ORVIK_PRODUCT_NAME "OrvikFlasher")
set(ORVIK_COMPANY_NAME "OrvikFlasher maintainers")
set(ORVIK_COPYRIGHT "Copyright 2026 OrvikFlasher maintainers")

# Gives TARGET a version resource: FILE_NAME is its original file name, DESCRIPTION the text
# Explorer shows as its description.
function(orvik_add_version_resource target file_name description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(ORVIK_FILE_TYPE VFT_DLL)
    else()
        set(ORVIK_FILE_TYPE VFT_APP)
    endif()
    string(REPLACE "." "," ORVIK_VERSION_COMMAS ${PROJECT_VERSION})
    set(ORVIK_VERSION ${PROJECT_VERSION})
    set(ORVIK_ORIGINAL_FILENAME ${file_name})
    get_filename_component(ORVIK_INTERNAL_NAME ${file_name} NAME_WE)
    set(ORVIK_FILE_DESCRIPTION ${description})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/VersionInfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
