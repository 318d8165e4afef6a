# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX
# threads), and runs what it builds under Wine: cmake -DCMAKE_TOOLCHAIN_FILE=
# cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH=<a static Qt 5 for Windows>.
# scripts/windows does all of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and packages come from the cross compiler's root and from Qt's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable each: the compiler's own libraries are linked in, so that no
# DLL has to lie beside it; a release build carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Debian's wine64 package keeps its loader out of PATH.
find_program(TARVEL_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(TARVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEL_WINE})
endif()
