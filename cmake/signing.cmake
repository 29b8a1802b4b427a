# The signed release, with the certificate the environment names (cmake/sign-file.cmake says
# which variables):
#   cmake --build build --target signed
# gives build/signed/ laid out as the zip package and the download are:
#   KX/KX_Tolvane_Filter.8bf and its .sha256, the plug-in signed
#   KX-ARM64/KX_Tolvane_Filter.8bf and its .sha256, the ARM64 plug-in signed (with KX_ARM64)
#   KX_Tolvane_Filter-<version>-setup.exe and its .sha256, the installer signed, holding the
#   signed plug-in and an uninstaller that makensis had signed before packing it
# The default build is never signed and none of its files is touched here, so that it stays
# the same bytes from the same sources. Every run signs afresh, in a folder of its own that
# becomes build/signed only once everything in it is signed, so a failed run leaves no mixture
# of old and new files.
find_program(KX_OSSLSIGNCODE osslsigncode)

set(KX_SIGNED_DIR ${CMAKE_BINARY_DIR}/signed)
set(KX_SIGNING_DIR ${CMAKE_BINARY_DIR}/signed.partial)
set(KX_SIGN ${CMAKE_COMMAND} -DOSSLSIGNCODE=${KX_OSSLSIGNCODE})
set(KX_SIGN_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/sign-file.cmake)
get_filename_component(KX_INSTALLER_NAME ${KX_INSTALLER} NAME)
set(KX_SIGNED_PLUGIN ${KX_SIGNING_DIR}/KX/KX_Tolvane_Filter.8bf)
set(KX_SIGNED_INSTALLER ${KX_SIGNING_DIR}/${KX_INSTALLER_NAME})
set(kx_sign_arm64 "")
if(KX_ARM64)
  set(KX_SIGNED_ARM64_PLUGIN ${KX_SIGNING_DIR}/KX-ARM64/KX_Tolvane_Filter.8bf)
  set(kx_sign_arm64
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_SIGNING_DIR}/KX-ARM64
    COMMAND ${KX_SIGN} -DFILE=${KX_ARM64_PLUGIN} -DOUT=${KX_SIGNED_ARM64_PLUGIN}
            -P ${KX_SIGN_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -DFILE=${KX_SIGNED_ARM64_PLUGIN} -DBASE=${KX_SIGNING_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake)
endif()

add_custom_target(signed
  COMMAND ${KX_SIGN} -DCHECK=1 -P ${KX_SIGN_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KX_SIGNED_DIR} ${KX_SIGNING_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_SIGNING_DIR}/KX
  COMMAND ${KX_SIGN} -DFILE=${KX_PLUGIN_X64} -DOUT=${KX_SIGNED_PLUGIN}
          -P ${KX_SIGN_SCRIPT}
  ${kx_sign_arm64}
  # makensis runs the signing command on the uninstaller it has just written, before it packs
  # it into the installer, and fails when the command does.
  COMMAND ${KX_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8
          -DVERSION=${CPACK_PACKAGE_VERSION}
          -DPLUGIN=${KX_SIGNED_PLUGIN}
          -DPLUGIN_ARM64=${KX_SIGNED_ARM64_PLUGIN}
          -DOUTFILE=${KX_SIGNED_INSTALLER}.unsigned
          -DCMAKE=${CMAKE_COMMAND} -DOSSLSIGNCODE=${KX_OSSLSIGNCODE}
          -DSIGN_SCRIPT=${KX_SIGN_SCRIPT}
          ${KX_INSTALLER_SCRIPT}
  COMMAND ${KX_SIGN} -DFILE=${KX_SIGNED_INSTALLER}.unsigned -DOUT=${KX_SIGNED_INSTALLER}
          -P ${KX_SIGN_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KX_SIGNED_INSTALLER}.unsigned
  COMMAND ${CMAKE_COMMAND} -DFILE=${KX_SIGNED_PLUGIN} -DBASE=${KX_SIGNING_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  COMMAND ${CMAKE_COMMAND} -DFILE=${KX_SIGNED_INSTALLER}
          -P ${CMAKE_SOURCE_DIR}/cmake/checksum.cmake
  COMMAND ${CMAKE_COMMAND} -E rename ${KX_SIGNING_DIR} ${KX_SIGNED_DIR}
  COMMENT "Signing the plug-in, the uninstaller and the installer into ${KX_SIGNED_DIR}"
  VERBATIM)
add_dependencies(signed KX_Tolvane_Filter)
if(KX_ARM64)
  add_dependencies(signed KX_Tolvane_Filter_ARM64)
endif()
