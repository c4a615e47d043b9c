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

# An install installs what it names, built, or stops before copying anything and
# says what builds it: the quick start's first command builds only the standalone
# program and the renderer. Installed binaries are stripped (see the script).
set(velk_vst3_module "Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/Ashen Velk.so")
set(velk_lv2_module "libAshen Velk.so")
get_filename_component(velk_vst3_name "${VELK_VST3_BUNDLE}" NAME)
get_filename_component(velk_lv2_name "${VELK_LV2_BUNDLE}" NAME)
install(CODE "
    set(VELK_STEP check)
    set(VELK_BUILT [[${VELK_VST3_BUNDLE}/${velk_vst3_module};${VELK_LV2_BUNDLE}/${velk_lv2_module};$<TARGET_FILE:AshenVelk_Standalone>]])
    set(VELK_BUILD_DIR [[${CMAKE_BINARY_DIR}]])
    include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/InstallSteps.cmake]])
")
install(DIRECTORY "${VELK_VST3_BUNDLE}" DESTINATION "${VELK_INSTALL_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${VELK_LV2_BUNDLE}" DESTINATION "${VELK_INSTALL_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:AshenVelk_Standalone>" DESTINATION "${VELK_INSTALL_BIN_DIR}" RENAME ashen-velk)
install(CODE "
    set(VELK_STEP strip)
    set(VELK_STRIP [[${CMAKE_STRIP}]])
    set(VELK_INSTALLED [[${VELK_INSTALL_VST3_DIR}/${velk_vst3_name}/${velk_vst3_module};${VELK_INSTALL_LV2_DIR}/${velk_lv2_name}/${velk_lv2_module};${VELK_INSTALL_BIN_DIR}/ashen-velk]])
    include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/InstallSteps.cmake]])
")
