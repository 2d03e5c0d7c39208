# The release build (scripts/release.sh): one executable that needs nothing
# of the host but its C library, glibc 2.31 or later.
#
# KESTRELON_RELEASE_DEPS names what scripts/release_deps.sh made for the
# target platform: sysroot/ (Debian 11's C library, glibc 2.31) and curl/
# (libcurl with only HTTP(S), proxies, OpenSSL and zlib). Everything is
# compiled as in any build, with the build machine's compiler and headers;
# only the link changes:
# - gRPC, protobuf, abseil, re2, c-ares, OpenSSL, zlib, libcurl, libstdc++
#   and libgcc come from static archives;
# - the C library linked against is glibc 2.31's, so every symbol the binary
#   asks of the host carries a version the oldest supported system has; a
#   symbol that only a newer glibc has fails the link instead of the start;
# - cmake/glibc_floor.c defines the three symbols the toolchain's own
#   archives take from newer glibc versions.
# Included before the packages are found: it switches OpenSSL and zlib to
# their archives and libcurl to the one built for the release.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR "${KESTRELON_RELEASE_DEPS}/curl/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${KESTRELON_RELEASE_DEPS}/curl/lib/libcurl.a" CACHE FILEPATH "" FORCE)
if(NOT EXISTS "${CURL_LIBRARY}" OR NOT EXISTS "${KESTRELON_RELEASE_DEPS}/sysroot/usr/include/features.h")
  message(FATAL_ERROR "KESTRELON_RELEASE_DEPS=${KESTRELON_RELEASE_DEPS}: run scripts/release_deps.sh first")
endif()
set(KESTRELON_STATIC_DEPS ON CACHE BOOL "" FORCE)
message(STATUS "Release build: static dependencies, linked against ${KESTRELON_RELEASE_DEPS}/sysroot")

# The link of the release executable `target`.
function(kestrelon_release_link target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/glibc_floor.c)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/glibc_floor.c PROPERTIES COMPILE_OPTIONS "-w")
  # --sysroot alone is not enough: the compiler driver also searches the
  # directories next to its own installation, the build machine's C library
  # among them, so the start files (-B) and libraries (-L) of the sysroot go
  # first.
  set(_root "${KESTRELON_RELEASE_DEPS}/sysroot")
  set(_arch "${CMAKE_LIBRARY_ARCHITECTURE}")
  target_link_options(${target} PRIVATE "--sysroot=${_root}" "-B${_root}/usr/lib/${_arch}/" "-L${_root}/usr/lib/${_arch}"
    "-L${_root}/lib/${_arch}" -static-libstdc++
    -static-libgcc -Wl,--as-needed -Wl,--hash-style=gnu
    # The map says which archive members went in: the notices come from it
    # (scripts/release_notices.py).
    "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  # In glibc 2.31 threads and dlopen live in libraries of their own (the
  # build machine's glibc, which CMake asked, has them in libc).
  target_link_libraries(${target} PRIVATE pthread dl)
endfunction()

# libcurl's archive with what it needs after it on the link line (its own
# users may name zlib or OpenSSL earlier).
add_library(kestrelon_curl_static STATIC IMPORTED)
set_target_properties(kestrelon_curl_static PROPERTIES IMPORTED_LOCATION "${CURL_LIBRARY}"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB")
