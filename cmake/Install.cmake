# Per-user install: `cmake --install <build>` puts the VST3 bundle in ~/.vst3, the
# LV2 bundle in ~/.lv2 and the standalone program, as ashen-velk, in ~/.local/bin,
# where hosts and the shell look for them. The destinations are relative to the
# install prefix, which defaults to the home folder of whoever configures the
# build; a system-wide install sets the prefix and the three folders, for example
#   -DCMAKE_INSTALL_PREFIX=/usr -DVELK_INSTALL_VST3_DIR=lib/vst3
#   -DVELK_INSTALL_LV2_DIR=lib/lv2 -DVELK_INSTALL_BIN_DIR=bin

# Build folders configured before these rules existed hold CMake's own default,
# /usr/local, which nobody chose: it is replaced once, like a fresh default.
if(NOT VELK_INSTALL_PREFIX_CHECKED AND DEFINED ENV{HOME}
   AND (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix" FORCE)
endif()
set(VELK_INSTALL_PREFIX_CHECKED ON CACHE INTERNAL "")
set(VELK_INSTALL_VST3_DIR ".vst3" CACHE STRING "VST3 bundle folder, relative to the install prefix")
set(VELK_INSTALL_LV2_DIR ".lv2" CACHE STRING "LV2 bundle folder, relative to the install prefix")
set(VELK_INSTALL_BIN_DIR ".local/bin" CACHE STRING "Standalone program folder, relative to the install prefix")

install(DIRECTORY "${VELK_VST3_BUNDLE}" DESTINATION "${VELK_INSTALL_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${VELK_LV2_BUNDLE}" DESTINATION "${VELK_INSTALL_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:AshenVelk_Standalone>" DESTINATION "${VELK_INSTALL_BIN_DIR}" RENAME ashen-velk)

# The install as a user would do it, into a scratch prefix, checked by layout and
# with lilv reading the installed LV2 bundle.
add_test(NAME install_layout
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/install_layout.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-test "${VELK_LV2_URI}"
            $<TARGET_FILE:AshenVelk_Standalone>)
set_tests_properties(install_layout PROPERTIES TIMEOUT 120)
