# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix variants: the win32
# thread model of GCC 12 has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VID_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VID_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VID_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VID_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VID_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no runtime DLLs beside it: libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
