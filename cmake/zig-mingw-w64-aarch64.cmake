# Cross-compiles the plug-in for Windows on ARM (64-bit, machine type ARM64) with Zig: clang with
# libc++ and the MinGW-w64 runtime, linked in (cmake/zig-windows.cmake). A native ARM64 host
# loads only ARM64 plug-ins; nothing here runs ARM64 code, so this build makes the plug-in and
# runs no test program.
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(KX_ZIG_TARGET aarch64-windows-gnu)
set(KX_ZIG_RC_TARGET aarch64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)
