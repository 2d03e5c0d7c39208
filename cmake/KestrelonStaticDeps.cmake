# Static linking of the shipped provider binary against gRPC, protobuf, abseil,
# re2, c-ares and libstdc++ from the distribution's static archives. A plugin
# process is started several times per Terraform command, and each shared
# library costs mapping, relocation and resident pages at every start.
#
# OpenSSL and zlib stay shared: libcurl has no complete set of static
# dependencies on Debian (Kerberos, LDAP, RTMP ship no archives), so it is
# linked dynamically and loads libssl/libcrypto/libz anyway; a second, static
# copy of OpenSSL in the same process would only add memory and two sets of
# library state. glibc stays shared as well.
#
# Only targets with the KESTRELON_STATIC_GRPC property set link this way (see
# kestrelon_grpc_libraries); tests and tools keep the shared libraries, which
# keeps their many links fast.

set(_kestrelon_static_names grpc++ grpc gpr upb protobuf cares re2 address_sorting)
set(_kestrelon_static_libs)
set(_kestrelon_static_missing)
foreach(name ${_kestrelon_static_names})
  find_library(KESTRELON_STATIC_${name} NAMES lib${name}.a)
  if(KESTRELON_STATIC_${name})
    list(APPEND _kestrelon_static_libs ${KESTRELON_STATIC_${name}})
  else()
    list(APPEND _kestrelon_static_missing lib${name}.a)
  endif()
endforeach()
# Which abseil pieces gRPC and protobuf use changes between versions, so take
# them all; the linker keeps only what is referenced.
get_filename_component(_kestrelon_static_dir "${KESTRELON_STATIC_grpc}" DIRECTORY)
file(GLOB _kestrelon_absl_libs "${_kestrelon_static_dir}/libabsl_*.a")
if(NOT _kestrelon_absl_libs)
  list(APPEND _kestrelon_static_missing libabsl_*.a)
endif()

# Sanitizer builds keep linking as they always did.
if(_kestrelon_static_missing OR KESTRELON_SANITIZE OR KESTRELON_TSAN)
  set(_kestrelon_static_default OFF)
else()
  set(_kestrelon_static_default ON)
endif()
option(KESTRELON_STATIC_DEPS
  "Link the provider binary statically against gRPC, protobuf, abseil, re2, c-ares and libstdc++"
  ${_kestrelon_static_default})
if(KESTRELON_STATIC_DEPS AND _kestrelon_static_missing)
  message(FATAL_ERROR "KESTRELON_STATIC_DEPS: static archives not found: ${_kestrelon_static_missing}")
endif()

add_library(kestrelon_grpc_shared INTERFACE)
target_link_libraries(kestrelon_grpc_shared INTERFACE
  gRPC::grpc++ protobuf::libprotobuf OpenSSL::SSL OpenSSL::Crypto)

add_library(kestrelon_grpc_static INTERFACE)
if(KESTRELON_STATIC_DEPS)
  # The archives depend on each other in both directions (abseil in
  # particular), hence one group.
  target_link_libraries(kestrelon_grpc_static INTERFACE
    "-Wl,--start-group" ${_kestrelon_static_libs} ${_kestrelon_absl_libs} "-Wl,--end-group"
    OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
  message(STATUS "Provider binary: gRPC, protobuf, abseil, re2, c-ares, libstdc++ linked statically")
else()
  target_link_libraries(kestrelon_grpc_static INTERFACE kestrelon_grpc_shared)
endif()

# gRPC and protobuf for the `tf` library: the static set for a consumer whose
# KESTRELON_STATIC_GRPC property is true, the shared libraries for every other.
set(KESTRELON_GRPC_LIBRARIES
  "$<IF:$<BOOL:$<TARGET_PROPERTY:KESTRELON_STATIC_GRPC>>,kestrelon_grpc_static,kestrelon_grpc_shared>")

# Marks `target` (an executable) for the static set, when it is enabled.
function(kestrelon_link_static_deps target)
  if(NOT KESTRELON_STATIC_DEPS)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KESTRELON_STATIC_GRPC ON)
  # Sanitizer runtimes expect the shared libstdc++.
  if(NOT KESTRELON_SANITIZE AND NOT KESTRELON_TSAN)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # Drops unreferenced sections of the archives: less code to map and fault in.
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  # gRPC sizes its thread pools by the core count; a plugin process needs a
  # few threads, not one per core (src/tf/plugin/grpc_cpu_count.cc).
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/tf/plugin/grpc_cpu_count.cc)
  target_link_options(${target} PRIVATE -Wl,--wrap=gpr_cpu_num_cores -Wl,--wrap=gpr_cpu_current_cpu)
  # The static archives bring about 21,000 relative relocations (vtables,
  # descriptor tables); packed, their table shrinks from 540 KB to 4 KB, which
  # the loader would otherwise read in at every start. Needs glibc 2.36.
  # (Not in the release binary, which runs on older C libraries.)
  include(CheckLinkerFlag)
  kestrelon_order_sections(${target} _kestrelon_lld_flags)
  check_linker_flag(CXX "${_kestrelon_lld_flags};-Wl,-z,pack-relative-relocs" KESTRELON_LINKER_PACKS_RELOCS)
  if(KESTRELON_LINKER_PACKS_RELOCS AND NOT KESTRELON_RELEASE_DEPS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(KESTRELON_RELEASE_DEPS)
    kestrelon_release_link(${target})
  endif()
endfunction()

# Start-up, the schema and the calls of a plan, apply or destroy run a small
# part of the code the archives bring (a few thousand functions), but it is
# spread over the whole 9 MB text, and the kernel maps file pages in 64 KB
# blocks around each one touched: most of the text became resident in every
# plugin process. lld places the functions named in
# cmake/provider-symbol-order.txt (written by bench/plugin/symbol_order.py
# from what callgrind saw run in this build and in the release binary, whose
# OpenSSL is linked in) together at the start of the text instead.
# Needs lld 15 or later (packed relocations); other linkers keep the default
# layout. Sets `flags_out` to the linker selection flags it adds.
option(KESTRELON_ORDER_SECTIONS "Link the provider with lld, hot functions first, when lld 15+ is installed" ON)
function(kestrelon_order_sections target flags_out)
  set(${flags_out} "" PARENT_SCOPE)
  set(order ${PROJECT_SOURCE_DIR}/cmake/provider-symbol-order.txt)
  if(NOT KESTRELON_ORDER_SECTIONS OR NOT EXISTS ${order})
    return()
  endif()
  find_program(KESTRELON_LLD NAMES ld.lld
    PATHS /usr/lib/llvm-19/bin /usr/lib/llvm-18/bin /usr/lib/llvm-17/bin /usr/lib/llvm-16/bin /usr/lib/llvm-15/bin
    NO_DEFAULT_PATH)
  if(NOT KESTRELON_LLD)
    return()
  endif()
  # gcc looks for ld.lld in the -B directory first.
  get_filename_component(lld_dir ${KESTRELON_LLD} DIRECTORY)
  set(flags "-B${lld_dir}/" "-fuse-ld=lld")
  check_linker_flag(CXX "${flags};-Wl,--symbol-ordering-file=${order}" KESTRELON_LLD_ORDERS)
  if(NOT KESTRELON_LLD_ORDERS)
    return()
  endif()
  target_link_options(${target} PRIVATE ${flags} "-Wl,--symbol-ordering-file=${order}" -Wl,--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  message(STATUS "Provider binary: linked with ${KESTRELON_LLD}, hot functions first")
  set(${flags_out} "${flags}" PARENT_SCOPE)
endfunction()
