#!/usr/bin/env bash
# Installs the Debian packages of the named groups (default: build test):
#   build       building the provider and the stand-in and running them (make demo)
#   test        the unit and end-to-end tests and the benchmarks (make test, make bench)
#   lint        the format check and clang-tidy (make format-check, make lint)
#   sanitizers  the ASan/UBSan, ThreadSanitizer and fuzzing lanes (make asan, tsan, fuzz)
#   release     make release and its check: Debian source unpacking, the arm64
#               cross compiler and emulator, minimal roots, signing
#   bench-go    the minimal Go provider that make bench-go compares against
#               (bench/go-minimal: Go, go-plugin, gRPC and protobuf for Go)
# Safe to run again: packages already there are skipped without apt-get.
#   scripts/install-deps.sh [build] [test] [lint] [sanitizers] [release] [bench-go]
set -euo pipefail
[ $# -gt 0 ] || set -- build test
pkgs=()
for group in "$@"; do
  case "$group" in
    build)
      pkgs+=(build-essential cmake pkg-config git ca-certificates
        libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
        libabsl-dev libc-ares-dev libre2-dev  # their static archives go into the provider binary
        libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
        nlohmann-json3-dev libcpp-httplib-dev
        python3  # the end-to-end harness that the demo starts the stand-in with
        lld-16)  # links the provider binary with its hot functions together (cmake/KestrelonStaticDeps.cmake)
      ;;
    test) pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev python3 curl) ;;
    lint) pkgs+=(clang-format clang-tidy) ;;
    sanitizers) pkgs+=(clang libclang-rt-14-dev) ;;  # libFuzzer, ASan, UBSan, TSan
    release) pkgs+=(dpkg-dev g++-aarch64-linux-gnu qemu-user-static binfmt-support debootstrap gnupg unzip) ;;
    bench-go) pkgs+=(golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev
      golang-goprotobuf-dev protobuf-compiler) ;;
    *) echo "install-deps: unknown group $group (build, test, lint, sanitizers, release, bench-go)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
