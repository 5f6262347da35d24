# Cross-build for 32-bit Windows with Debian's MinGW-w64 (i686), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
# The POSIX-threads flavour of Debian's MinGW-w64 GCC: its libstdc++ has
# std::thread, std::mutex and std::condition_variable (over winpthreads),
# which the default Win32-threads flavour lacks.
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests are Windows programs: CTest starts them through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# No DLL beyond what Windows itself ships: libgcc, libstdc++ and winpthreads
# (which this GCC links into every program) are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The dialog program keeps to one thread and to the systems it was made for,
# older than winpthreads' own (whose waits import GetTickCount64, Vista on):
# it links the Win32-threads flavour's libstdc++ and libgcc and no
# winpthreads, as the default compiler would. Its code uses no thread of the
# library, so what the POSIX flavour compiles links against those the same;
# a use of one would fail to link.
execute_process(COMMAND ${TOOLCHAIN_PREFIX}-g++-win32 -print-file-name=libstdc++.a
                OUTPUT_VARIABLE VAMU_WIN32_THREADS_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(VAMU_WIN32_THREADS_LIBDIR "${VAMU_WIN32_THREADS_LIBSTDCXX}" DIRECTORY)
set(VAMU_WIN32_THREADS_LINK_OPTIONS -no-pthread -L${VAMU_WIN32_THREADS_LIBDIR})
