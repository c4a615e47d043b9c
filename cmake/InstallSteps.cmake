# Steps of the install, run by `cmake --install` (see Install.cmake).
#   VELK_STEP check  every file of VELK_BUILT exists, else stop before anything is
#                    copied and say which command builds them
#   VELK_STEP strip  strip the symbol tables from the installed VELK_INSTALLED
#                    (relative to the install prefix, under DESTDIR)

if(VELK_STEP STREQUAL "check")
    set(missing "")
    foreach(file IN LISTS VELK_BUILT)
        if(NOT EXISTS "${file}")
            string(APPEND missing "  ${file}\n")
        endif()
    endforeach()
    if(NOT missing STREQUAL "")
        message(FATAL_ERROR "Not built, so nothing was installed:\n${missing}"
            "Build the plug-ins and the program first:\n"
            "  cmake --build ${VELK_BUILD_DIR} --target AshenVelk_VST3 AshenVelk_LV2 AshenVelk_Standalone\n"
            "or build and install in one step: ./scripts/install.sh")
    endif()
elseif(VELK_STEP STREQUAL "strip")
    if(NOT VELK_STRIP)
        message(FATAL_ERROR "No strip program was found when the build was configured")
    endif()
    foreach(file IN LISTS VELK_INSTALLED)
        set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}")
        execute_process(COMMAND "${VELK_STRIP}" --strip-unneeded "${path}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Could not strip ${path}")
        endif()
    endforeach()
endif()
