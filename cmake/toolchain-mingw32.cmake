# Cross-building the 32-bit Windows form (skf.dll, qz11api.dll) with Debian's
# mingw-w64 compilers (the posix thread model, for std::thread and
# std::mutex), run under Wine.
#
# SKF_MINGW_DEPS: the folders that scripts/deps-mingw.sh printed (OpenSSL,
# Boost headers, GoogleTest built for this target), separated by ';'.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_skf_host i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_skf_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_skf_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_skf_host}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_skf_host} ${SKF_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKF_MINGW_DEPS)

# Every program and DLL carries its own copy of the C and C++ runtimes and of
# winpthread, so that it needs nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine: test discovery, ctest and the demo.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
