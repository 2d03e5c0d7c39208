#!/usr/bin/env bash
# Links the test-only provider with gRPC, protobuf, abseil, OpenSSL, c-ares,
# re2 and zlib from Debian's static archives (glibc stays shared), to compare
# start-up and memory with the default dynamic build:
#   bench/plugin/static_link.sh <cmake build dir> <output binary>
#   PLUGIN_BENCH_BINARY=<output binary> <build dir>/bench/plugin/plugin_bench
set -euo pipefail
build=$1
out=$2
L=/usr/lib/$(gcc -print-multiarch)
objs=$build/tests/e2e/testprovider/CMakeFiles/terraform-provider-tftest.dir
libtf=$(find "$build" -name libtf.a -print -quit)
g++ -O2 -o "$out" "$objs/provider.cc.o" "$objs/store.cc.o" "$libtf" \
  -static-libstdc++ -static-libgcc \
  -Wl,--start-group "$L/libgrpc++.a" "$L/libgrpc.a" "$L/libgpr.a" "$L/libupb.a" "$L/libprotobuf.a" \
  "$L"/libabsl_*.a "$L/libssl.a" "$L/libcrypto.a" "$L/libz.a" "$L/libcares.a" "$L/libre2.a" \
  "$L/libaddress_sorting.a" -Wl,--end-group -lpthread -ldl
ldd "$out"
