# The Windows installer, made with Debian's makensis from the plug-in built here:
#   cmake --build build --target installer
# gives build/KX_Tolvane_Filter-<version>-setup.exe and its .sha256. It is part of the default
# build as well (makensis takes about a second), so that the tests always find a current one.
# It is not part of `cmake --install` or the zip package: it is a download of its own.
find_program(KX_MAKENSIS makensis REQUIRED)

set(KX_INSTALLER_SCRIPT ${CMAKE_SOURCE_DIR}/installer/KX_Tolvane_Filter.nsi)
set(KX_INSTALLER
    ${CMAKE_BINARY_DIR}/KX_Tolvane_Filter-${CPACK_PACKAGE_VERSION}-setup.exe)
add_custom_command(OUTPUT ${KX_INSTALLER} ${KX_INSTALLER}.sha256
  COMMAND ${KX_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8
          -DVERSION=${CPACK_PACKAGE_VERSION}
          -DPLUGIN=$<TARGET_FILE:KX_Tolvane_Filter>
          -DOUTFILE=${KX_INSTALLER}
          ${KX_INSTALLER_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -DFILE=${KX_INSTALLER}
          -P ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  DEPENDS KX_Tolvane_Filter $<TARGET_FILE:KX_Tolvane_Filter> ${KX_INSTALLER_SCRIPT}
          ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${KX_INSTALLER})

# The installer refuses to run while a process of this name runs; tests start this one.
kx_standin(kx_photoshop ${CMAKE_SOURCE_DIR}/standins/photoshop/photoshop.cpp
  OUTPUT_NAME Photoshop FOLDER standin-photoshop)
