# The Windows installer, made with Debian's makensis from the plug-in built here:
#   cmake --build build --target installer
# gives build/KX_Tolvane_Filter-<version>-setup.exe and its .sha256. It is part of the default
# build as well (makensis takes about a second), so that the tests always find a current one.
# It is not part of `cmake --install` or the zip package: it is a download of its own.
find_program(KX_MAKENSIS makensis REQUIRED)
find_program(KX_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Zig, which builds the tests' ARM64 Photoshop.exe as it builds the ARM64 plug-in.
include(${CMAKE_CURRENT_LIST_DIR}/zig-location.cmake)

# kx_zig_program(TARGET OUTPUT SOURCE [ARGS...]): OUTPUT built for ARM64 Windows from one C
# SOURCE, with no time stamp in it, so that the same sources give the same bytes.
function(kx_zig_program target output source)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${KX_ZIG} cc -target aarch64-windows-gnu -O2 -s -Wall -Wextra -Werror ${ARGN}
            -o ${output} ${source}
    COMMAND ${KX_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/clear-pe-timestamp.py ${output}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/clear-pe-timestamp.py
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The two builds the installer carries and chooses between: KX_PLUGIN_X64 and KX_PLUGIN_ARM64
# name the files (generator expressions allowed), KX_PLUGIN_X64_TARGET and
# KX_PLUGIN_ARM64_TARGET the targets that make them.
set(KX_PLUGIN_X64 $<TARGET_FILE:KX_Tolvane_Filter>)
set(KX_PLUGIN_X64_TARGET KX_Tolvane_Filter)
set(KX_PLUGIN_ARM64 ${KX_ARM64_PLUGIN})
set(KX_PLUGIN_ARM64_TARGET KX_Tolvane_Filter_ARM64)

set(KX_INSTALLER_SCRIPT ${CMAKE_SOURCE_DIR}/installer/KX_Tolvane_Filter.nsi)
set(KX_INSTALLER
    ${CMAKE_BINARY_DIR}/KX_Tolvane_Filter-${CPACK_PACKAGE_VERSION}-setup.exe)
add_custom_command(OUTPUT ${KX_INSTALLER} ${KX_INSTALLER}.sha256
  COMMAND ${KX_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8
          -DVERSION=${CPACK_PACKAGE_VERSION}
          -DPLUGIN=${KX_PLUGIN_X64}
          -DPLUGIN_ARM64=${KX_PLUGIN_ARM64}
          -DOUTFILE=${KX_INSTALLER}
          ${KX_INSTALLER_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -DFILE=${KX_INSTALLER}
          -P ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  DEPENDS ${KX_PLUGIN_X64_TARGET} ${KX_PLUGIN_X64} ${KX_PLUGIN_ARM64_TARGET} ${KX_PLUGIN_ARM64}
          ${KX_INSTALLER_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${KX_INSTALLER})

# The installer refuses to run while a process of this name runs; tests start this one.
kx_standin(kx_photoshop ${CMAKE_SOURCE_DIR}/standins/photoshop/photoshop.cpp
  OUTPUT_NAME Photoshop FOLDER standin-photoshop)
# An installed Photoshop's Photoshop.exe, whose PE header the installer reads, for x64 and for
# ARM64. The x64 one is named by its target; the ARM64 one is at KX_ARM64_PHOTOSHOP.
add_executable(kx_installed_photoshop_x64
  ${CMAKE_SOURCE_DIR}/standins/photoshop/installed_photoshop.c)
kx_project_settings(kx_installed_photoshop_x64)
set(KX_ARM64_PHOTOSHOP ${CMAKE_BINARY_DIR}/bin/installed-photoshop-arm64/Photoshop.exe)
kx_zig_program(kx_installed_photoshop_arm64 ${KX_ARM64_PHOTOSHOP}
  ${CMAKE_SOURCE_DIR}/standins/photoshop/installed_photoshop.c)
