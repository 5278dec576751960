# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads flavour), and running
# what was built (tests, rsakeysource) under wine. GMP and OpenSSL come from
# RSAENCRYPT_WINDOWS_DEPS, the folder that windows/build-deps.sh prints.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# A folder given with -DRSAENCRYPT_WINDOWS_DEPS= is used as it is. Otherwise build-deps.sh is
# asked on every configure, so that a library upgrade is seen: it builds once into a cache
# outside the tree, and later calls only print the folder for the installed versions.
if(NOT RSAENCRYPT_WINDOWS_DEPS)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/build-deps.sh
                    OUTPUT_VARIABLE RSAENCRYPT_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
# One name for it in every flag (FOLDER/../deps is FOLDER's sibling deps).
cmake_path(ABSOLUTE_PATH RSAENCRYPT_WINDOWS_DEPS NORMALIZE)
# The checks' test projects read this file too, in the same process: the same folder, or their
# environment below would be build-deps.sh's folder in place of the one given.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RSAENCRYPT_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${RSAENCRYPT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Self-contained programs: the C++ runtime and winpthreads linked in, no DLLs to ship. No
# link time in the PE header, so that two builds of one commit give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# pkg-config finds the cross-built GMP only, never the machine's own; each .pc file is read as
# where it is, so that a copy of the folder (with another GMP, as NOTICES.md has it) is taken
# whole, not the folder its files were installed in.
set(ENV{PKG_CONFIG_LIBDIR} ${RSAENCRYPT_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --define-prefix)
set(OPENSSL_ROOT_DIR ${RSAENCRYPT_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS ON)

# A wine prefix of the build's own, made on first use, or one that another build made (a
# prefix is 700 MB); wine's chatter off. wine turns names and arguments between UTF-16 and the
# host's bytes by the caller's locale: under LC_ALL=C it cannot pass résumé.txt or café at all,
# so it runs in the UTF-8 of the tests' own names.
set(RSAENCRYPT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The wine prefix to run in")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${RSAENCRYPT_WINEPREFIX}
    WINEDEBUG=-all LC_ALL=C.UTF-8 /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine.sh
    /usr/lib/wine/wine64)
