# What an install decides by the prefix it installs under: `cmake --install --prefix` and the
# Debian packages (always /usr) choose it after the build was configured for another. The
# install scripts include this file (install(CODE) in packaging/CMakeLists.txt), where
# CMAKE_INSTALL_PREFIX and DESTDIR are those of the install under way.

# An install script sets no policies of its own.
cmake_policy(VERSION 3.25)

# The absolute folder of `dir` (below the prefix unless absolute) in this install, without
# DESTDIR.
function(orvik_installed_folder dir out)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
               OUTPUT_VARIABLE folder)
    string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The installed programs look for libQuillon relative to themselves; where the library's folder
# is one the loader searches by itself (`system_libdirs`), that search path goes.
function(orvik_drop_system_search_path bindir libdir system_libdirs programs)
    orvik_installed_folder("${libdir}" libdir)
    if(NOT libdir IN_LIST system_libdirs)
        return()
    endif()
    orvik_installed_folder("${bindir}" bindir)
    foreach(program IN LISTS programs)
        file(RPATH_REMOVE FILE "$ENV{DESTDIR}${bindir}/${program}")
    endforeach()
endfunction()

# A folder as quillon.pc names it: below ${prefix} unless absolute.
function(orvik_pkg_config_folder dir out)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# quillon.pc from `template`, naming this install's prefix, into `libdir`/pkgconfig; it joins
# the install script's list of installed files, which leaves DESTDIR out.
function(orvik_install_pkg_config template libdir includedir version)
    orvik_pkg_config_folder("${libdir}" ORVIK_PC_LIBDIR)
    orvik_pkg_config_folder("${includedir}" ORVIK_PC_INCLUDEDIR)
    set(PROJECT_VERSION "${version}")
    orvik_installed_folder("${libdir}/pkgconfig" pcdir)
    message(STATUS "Installing: $ENV{DESTDIR}${pcdir}/quillon.pc")
    configure_file("${template}" "$ENV{DESTDIR}${pcdir}/quillon.pc" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pcdir}/quillon.pc")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
