#!/usr/bin/env bash
# Installs exactly the Debian packages that the build, the tests and the demo use.
# Safe to run again: apt-get skips what is already there.
# `install-deps.sh release` also installs what `make release` and the release
# check need (cross compiler, emulator, root builder, signing).
set -euo pipefail
release=()
if [ "${1:-}" = release ]; then
  release=(dpkg-dev g++-aarch64-linux-gnu qemu-user-static binfmt-support debootstrap gnupg unzip)
fi
pkgs=(
  build-essential cmake pkg-config git ca-certificates
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libabsl-dev libc-ares-dev libre2-dev  # their static archives go into the provider binary
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 curl
  clang-format clang-tidy  # the format check and the lint CI runs
  clang libclang-rt-14-dev  # the sanitizer and fuzzing lane (libFuzzer, ASan, UBSan)
  "${release[@]}"
)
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
