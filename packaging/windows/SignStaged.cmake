# Run by CPack before it packs the zip and the installer (CPACK_PRE_BUILD_SCRIPTS), after the
# install into its staging folder has stripped the files: signs every program and library there,
# so that the zip holds the signed files and the installer installs them.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(files)
    execute_process(COMMAND "${CPACK_ORVIK_SIGN_WRAPPER}" ${files} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Signing the packaged files failed")
    endif()
endif()
