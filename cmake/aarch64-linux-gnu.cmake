# Cross-compiling the release for linux_arm64 (scripts/release.sh) with
# Debian's aarch64-linux-gnu toolchain. The libraries and headers of the
# target are Debian 12's arm64 development packages that
# scripts/release_deps.sh unpacks into ${KESTRELON_RELEASE_DEPS}/deps; the
# code generators (protoc, grpc_cpp_plugin) are the build machine's, of the
# same versions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# CMake reads this file again in each try_compile project (the compiler
# checks among them), which sees only the variables listed here. Without
# KESTRELON_RELEASE_DEPS there, those reads would point the search roots and
# the pkg-config environment, which is the whole process's, at /deps.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRELON_RELEASE_DEPS)
if(NOT KESTRELON_RELEASE_DEPS)
  message(FATAL_ERROR "cmake/aarch64-linux-gnu.cmake needs -DKESTRELON_RELEASE_DEPS=<what scripts/release_deps.sh arm64 printed>")
endif()
set(_kestrelon_target "${KESTRELON_RELEASE_DEPS}/deps")
set(CMAKE_FIND_ROOT_PATH "${_kestrelon_target}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The unpacked packages hold no C library headers (the toolchain has its
# own), so their include directories are safe to search ahead of it.
set(CMAKE_C_FLAGS_INIT "-isystem ${_kestrelon_target}/usr/include/aarch64-linux-gnu -isystem ${_kestrelon_target}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(ENV{PKG_CONFIG_LIBDIR} "${_kestrelon_target}/usr/lib/aarch64-linux-gnu/pkgconfig:${_kestrelon_target}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_kestrelon_target}")
# gRPC's own package files also name its code generator, which the arm64
# packages do not carry: cmake/cross/ describes the libraries alone.
set(gRPC_DIR "${CMAKE_CURRENT_LIST_DIR}/cross" CACHE PATH "" FORCE)
# Code generators built in the tree (describe-gen) run under qemu-user-static
# (Debian's package) against the toolchain's arm64 C library.
find_program(KESTRELON_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTRELON_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
