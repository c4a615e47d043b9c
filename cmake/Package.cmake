# The Debian package, made by CPack from the install rules with a system-wide
# layout (VELK_PACKAGE=ON). scripts/package.sh configures a build folder for it
# and runs `cpack`:
#   /usr/lib/vst3/Ashen Velk.vst3, /usr/lib/lv2/Ashen Velk.lv2,
#   /usr/bin/ashen-velk, ashen-velk-render, ashen-velk-bench,
#   the desktop entry, the icon, the manual pages, the copyright and changelog.

include(GNUInstallDirs)

# ---- the command-line tools beside the application
install(TARGETS ashen-velk-render ashen-velk-bench RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# ---- the copyright in Debian's machine-readable format, and the changelog (a
# native package's: changelog.gz)
set(velk_doc "${CMAKE_INSTALL_DATADIR}/doc/ashen-velk")
install(FILES packaging/copyright DESTINATION "${velk_doc}")
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
    COMMAND gzip -n -9 -c "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog" > "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
    DEPENDS packaging/changelog
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" DESTINATION "${velk_doc}")

# ---- desktop integration: menu entry and icon (SVG plus PNG sizes)
install(FILES packaging/ashen-velk.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/ashen-velk.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 32 48 64 128 256)
    install(FILES packaging/icons/${size}.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME ashen-velk.png)
endforeach()

# ---- manual pages, made from each program's own --help, so they never drift, with
# the examples in packaging/man
find_program(HELP2MAN help2man)
if(HELP2MAN)
    set(velk_man_pages)
    foreach(program ashen-velk ashen-velk-render ashen-velk-bench)
        if(program STREQUAL "ashen-velk")
            set(binary "$<TARGET_FILE:AshenVelk_Standalone>")
            set(what "polyphonic darkwave synthesizer")
        elseif(program STREQUAL "ashen-velk-render")
            set(binary "$<TARGET_FILE:ashen-velk-render>")
            set(what "render a MIDI file through Ashen Velk to a WAV file")
        else()
            set(binary "$<TARGET_FILE:ashen-velk-bench>")
            set(what "time Ashen Velk on fixed workloads")
        endif()
        set(page "${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1")
        set(examples "${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.h2m")
        # help2man runs the program through the shell, unquoted: a link without the
        # space that the standalone program's name holds.
        set(link "${CMAKE_CURRENT_BINARY_DIR}/man/bin/${program}")
        add_custom_command(OUTPUT "${page}.gz"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man/bin"
            COMMAND ${CMAKE_COMMAND} -E create_symlink "${binary}" "${link}"
            COMMAND ${CMAKE_COMMAND} -E env DISPLAY= "${HELP2MAN}" --no-info
                    --name "${what}" --section 1 --include "${examples}" --output "${page}" "${link}"
            COMMAND gzip -n -9 -f "${page}"
            DEPENDS AshenVelk_Standalone ashen-velk-render ashen-velk-bench "${examples}"
            COMMENT "Manual page for ${program}"
            VERBATIM)
        list(APPEND velk_man_pages "${page}.gz")
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${velk_man_pages})
    install(FILES ${velk_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
    message(FATAL_ERROR "The package needs help2man for its manual pages (Debian package help2man)")
endif()

# ---- the package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ashen-velk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ashen Velk")
set(CPACK_PACKAGE_CONTACT "Ashen Velk developers <dev@ashenvelk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polyphonic darkwave synthesizer (application, VST3 and LV2)")
# CPack writes the summary as the synopsis and this as the extended description,
# one paragraph per blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Ashen Velk is a twelve-voice synthesizer: two oscillators with six waves
each, unison, sub oscillator, noise, ring and phase modulation and hard
sync, a driven multimode filter, two envelopes and an LFO, then grit,
ensemble, echo, reverb and a soft limiter. It comes with 29 factory presets.

This package holds the standalone application (ashen-velk), the VST3 and
LV2 plug-ins for music hosts, and two command-line tools: ashen-velk-render
plays a MIDI file to a WAV file, ashen-velk-bench measures the CPU it needs.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ashenvelk.invalid")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the binaries themselves, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Folders a package must not claim as its own; dpkg owns them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
