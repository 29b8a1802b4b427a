# Cross-compiles for 64-bit Windows on x64 with the same Zig toolchain as the ARM64 plug-in
# (cmake/zig-windows.cmake): its compiler, libc++ and runtime, run under Wine here, stand in for
# the ARM64 build that nothing here can run.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KX_ZIG_TARGET x86_64-windows-gnu)
set(KX_ZIG_RC_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)

# Through a wrapper that keeps the services Wine starts from holding the test's output open.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
