# Cross-compiles for 64-bit Windows with Debian's clang and lld, on MinGW-w64's headers,
# libraries and libstdc++ (clang brings no C++ library for this target of its own). A second
# compiler keeps GCC-only constructs out of the code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KX_MINGW_GCC_DIR /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${KX_MINGW_GCC_DIR}/include/c++ -isystem ${KX_MINGW_GCC_DIR}/include/c++/x86_64-w64-mingw32 -isystem ${KX_MINGW_GCC_DIR}/include/c++/backward")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wno-unused-command-line-argument -fuse-ld=lld-14 -L${KX_MINGW_GCC_DIR}")
# lld 14 writes an export directory with ordinal base 0; the host expects the entry point at
# ordinal 1 of base 1, so the plug-in (the one shared library) is linked with MinGW-w64's GNU
# linker, and every program with lld.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wno-unused-command-line-argument -fuse-ld=/usr/bin/x86_64-w64-mingw32-ld -L${KX_MINGW_GCC_DIR}")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Through a wrapper that keeps the services Wine starts from holding the test's output open.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

