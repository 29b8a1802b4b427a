# The plug-in for Windows on ARM: a native ARM64 host loads no x64 plug-in, and the same
# property list entry (CodeEntryPointWin64) names the entry point of both. The same sources are
# built with Zig (cmake/zig-mingw-w64-aarch64.cmake) in a build folder of their own, arm64/,
# since one CMake build has one compiler per language. Built by default; it gives
#   KX_ARM64_PLUGIN   build/arm64/bin/KX_Tolvane_Filter.8bf, made by the target
#                     KX_Tolvane_Filter_ARM64
# Without Zig (bash scripts/setup.sh installs it) configure with -DKX_ARM64=OFF.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/zig-location.cmake)

set(KX_ARM64_DIR ${CMAKE_BINARY_DIR}/arm64)
set(KX_ARM64_PLUGIN ${KX_ARM64_DIR}/bin/KX_Tolvane_Filter.8bf)
cmake_host_system_information(RESULT kx_cores QUERY NUMBER_OF_LOGICAL_CORES)
ExternalProject_Add(KX_Tolvane_Filter_ARM64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KX_ARM64_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/arm64-steps
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/zig-mingw-w64-aarch64.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF -DKX_ARM64=OFF
             -DKX_WARNINGS_AS_ERRORS=${KX_WARNINGS_AS_ERRORS}
             -DKX_ZIG=${KX_ZIG} -DKX_ZIG_LIB_DIR=${KX_ZIG_LIB_DIR}
             -DKX_ZIG_GLOBAL_CACHE=${KX_ZIG_GLOBAL_CACHE}
  # The plug-in alone: the stand-ins and the tests are programs that nothing here can run.
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${KX_ARM64_DIR} --target KX_Tolvane_Filter
                -j ${kx_cores}
  # Its own build decides what changed in the sources.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KX_ARM64_PLUGIN}
  INSTALL_COMMAND "")
