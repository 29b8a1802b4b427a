# Shared by the Zig toolchain files: Zig's clang, libc++ and the MinGW-w64 runtime that Zig builds
# for the target itself, all linked in, and LLVM's windres for the resource. Set before it:
#   KX_ZIG_TARGET     Zig's name of the target, as in aarch64-windows-gnu
#   KX_ZIG_RC_TARGET  the same for llvm-windres, as in aarch64-w64-mingw32
# CMake wants one program per compiler, so the build folder gets small scripts that run Zig with
# its target, its library folder and its caches, which stay inside the build folder: a clean
# clone needs nothing that an earlier build left elsewhere. KX_ZIG_GLOBAL_CACHE may name the
# cache of another build folder for the same target instead: the one where Zig keeps the
# runtime and libc++ it built, minutes of work for a few cores; what is built from our sources
# stays in this folder's own.
set(CMAKE_SYSTEM_NAME Windows)
include(${CMAKE_CURRENT_LIST_DIR}/zig-location.cmake)
set(KX_ZIG_TOOLCHAIN ON)

# A test project of CMake's (try_compile) is given the main build's scripts rather than writing
# its own, which its removal would take away.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KX_ZIG KX_ZIG_LIB_DIR KX_ZIG_TOOLS)
if(NOT KX_ZIG_TOOLS)
  set(KX_ZIG_TOOLS ${CMAKE_BINARY_DIR}/zig-tools)
  set(cache ${CMAKE_BINARY_DIR}/zig-cache)
  set(global_cache ${cache})
  if(KX_ZIG_GLOBAL_CACHE)
    set(global_cache ${KX_ZIG_GLOBAL_CACHE})
  endif()
  foreach(tool cc c++ ar ranlib)
    set(arguments ${tool})
    if(tool MATCHES "^c")
      set(arguments "${tool} -target ${KX_ZIG_TARGET}")
    endif()
    set(script "#!/bin/sh\n# Written by cmake/zig-windows.cmake.\n\
export ZIG_GLOBAL_CACHE_DIR='${global_cache}' ZIG_LOCAL_CACHE_DIR='${cache}' ZIG_LIB_DIR='${KX_ZIG_LIB_DIR}'\n\
exec '${KX_ZIG}' ${arguments} \"$@\"\n")
    # Written only when it changes, so that no rule sees a newer compiler than it built with.
    set(old "")
    if(EXISTS ${KX_ZIG_TOOLS}/${tool})
      file(READ ${KX_ZIG_TOOLS}/${tool} old)
    endif()
    if(NOT old STREQUAL script)
      file(WRITE ${KX_ZIG_TOOLS}/${tool} "${script}")
      file(CHMOD ${KX_ZIG_TOOLS}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endif()

set(CMAKE_C_COMPILER ${KX_ZIG_TOOLS}/cc)
set(CMAKE_CXX_COMPILER ${KX_ZIG_TOOLS}/c++)
set(CMAKE_AR ${KX_ZIG_TOOLS}/ar CACHE FILEPATH "Zig's archiver")
set(CMAKE_RANLIB ${KX_ZIG_TOOLS}/ranlib CACHE FILEPATH "Zig's ranlib")
set(CMAKE_RC_COMPILER llvm-windres-14)
# The property list's script needs no preprocessor, and llvm-windres would look for a clang of
# its own name for one.
set(CMAKE_RC_FLAGS_INIT "--target=${KX_ZIG_RC_TARGET} --no-preprocess")
# Zig brings its own libraries: nothing of the host's is found for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
