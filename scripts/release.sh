#!/usr/bin/env bash
# Builds and packs a release the way the registry serves one, for each
# platform given (linux_amd64, linux_arm64):
#   terraform-provider-kestrelon_<version>_<os_arch>.zip   the stripped binary
#       terraform-provider-kestrelon_v<version>, which needs nothing of the
#       host but glibc 2.31 or later, with LICENSE and THIRD_PARTY_NOTICES
#   terraform-provider-kestrelon_<version>_manifest.json   terraform-registry-manifest.json
#   terraform-provider-kestrelon_<version>_SHA256SUMS      all of the above
#   terraform-provider-kestrelon_<version>_SHA256SUMS.sig  a detached GnuPG signature
#       of SHA256SUMS, when a signing key is given:
#         KESTRELON_SIGNING_KEY_FILE  a file holding the (armored) secret key, or
#         KESTRELON_SIGNING_KEY       the armored secret key itself;
#         KESTRELON_SIGNING_PASSPHRASE  its passphrase, if it has one
#       The key is imported into a throwaway keyring, never the user's.
# Each platform is built in build-release-<arch>/ against what
# scripts/release_deps.sh keeps in /var/cache/kestrelon-release/<arch>
# (made on the first release, reused after); RELEASE_CMAKE_FLAGS go to cmake
# (e.g. a compiler launcher).
# Usage: scripts/release.sh <version> <out dir> <os_arch>...
set -euo pipefail
version=$1 out=$2
shift 2
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux_amd64)
top=$(cd "$(dirname "$0")/.." && pwd)
name=terraform-provider-kestrelon
jobs=${JOBS:-3}
case $version in *dev*) echo "release: refusing a dev version ($version); set VERSION" >&2; exit 1 ;; esac
# The newest glibc symbol version the binary may ask for.
glibc_floor=2.31

stage_root=$(mktemp -d)
trap 'rm -rf "$stage_root"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)
zips=()

for os_arch in "${platforms[@]}"; do
  arch=${os_arch#linux_}
  case $arch in
    amd64) prefix= machine="X86-64" ;;
    arm64) prefix=aarch64-linux-gnu- machine="AArch64" ;;
    *) echo "release: unknown platform $os_arch" >&2; exit 2 ;;
  esac
  deps=$(JOBS=${RELEASE_DEPS_JOBS:-$jobs} "$top/scripts/release_deps.sh" "$arch")
  bdir=$top/build-release-$arch
  toolchain=()
  [ "$arch" = arm64 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake")
  echo "release: building $os_arch in $bdir"
  mkdir -p "$bdir"
  # Every release configures afresh: a CMake cache keeps what earlier runs
  # found (pkg-config modules among them), which would hide a package the
  # dependencies no longer provide. The objects are kept, so this costs
  # seconds.
  rm -f "$bdir/CMakeCache.txt"
  # shellcheck disable=SC2086 # RELEASE_CMAKE_FLAGS is a list of flags
  cmake -S "$top" -B "$bdir" "${toolchain[@]}" -DPROVIDER_VERSION="$version" -DKESTRELON_RELEASE_DEPS="$deps" \
    -DKESTRELON_BUILD_TESTS=OFF -DKESTRELON_BUILD_BENCH=OFF ${RELEASE_CMAKE_FLAGS:-} >"$bdir/release-cmake.log" 2>&1 ||
    { tail -n 30 "$bdir/release-cmake.log" >&2; exit 1; }
  cmake --build "$bdir" --target "$name" -j"$jobs" >"$bdir/release-build.log" 2>&1 ||
    { grep -E "error|undefined" "$bdir/release-build.log" | head -n 40 >&2; exit 1; }

  stage=$stage_root/$arch
  mkdir -p "$stage"
  bin=$stage/${name}_v$version
  "${prefix}strip" --strip-all -o "$bin" "$bdir/$name"

  # What the binary asks of the host: glibc's own libraries, at versions
  # glibc 2.31 has.
  readelf -h "$bin" | grep -q "Machine:.*$machine" || { echo "release: $bin is not $machine" >&2; exit 1; }
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    case $lib in
      libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | ld-linux-x86-64.so.2 | ld-linux-aarch64.so.1) ;;
      *) echo "release: $os_arch binary needs $lib, which is not part of glibc" >&2; exit 1 ;;
    esac
  done
  newest=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  if [ "$(printf '%s\n%s\n' "$newest" "$glibc_floor" | sort -V | tail -n 1)" != "$glibc_floor" ]; then
    echo "release: $os_arch binary needs GLIBC_$newest, newer than $glibc_floor" >&2
    exit 1
  fi

  cp "$top/LICENSE" "$stage/LICENSE"
  python3 "$top/scripts/release_notices.py" "$bdir/$name.map" "$bdir" "$deps" "$stage/THIRD_PARTY_NOTICES"

  zip_name=${name}_${version}_${os_arch}.zip
  rm -f "$out/$zip_name"
  python3 - "$stage" "$out/$zip_name" <<'PY'
import os, sys, zipfile
stage, dest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
    for f in sorted(os.listdir(stage)):
        info = zipfile.ZipInfo.from_file(os.path.join(stage, f), f)
        info.date_time = (2020, 1, 1, 0, 0, 0)  # the same bytes for the same inputs
        with open(os.path.join(stage, f), "rb") as fh:
            z.writestr(info, fh.read(), zipfile.ZIP_DEFLATED)
PY
  echo "release: $out/$zip_name ($(du -k "$out/$zip_name" | cut -f1) KiB; needs $(echo $needed | tr ' ' ','), GLIBC_$newest at most)"
  zips+=("$zip_name")
done

manifest=${name}_${version}_manifest.json
sums=${name}_${version}_SHA256SUMS
cp "$top/terraform-registry-manifest.json" "$out/$manifest"
(cd "$out" && sha256sum "${zips[@]}" "$manifest" >"$sums")
rm -f "$out/$sums.sig"

key=${KESTRELON_SIGNING_KEY:-}
if [ -n "${KESTRELON_SIGNING_KEY_FILE:-}" ]; then key=$(cat "$KESTRELON_SIGNING_KEY_FILE"); fi
if [ -z "$key" ]; then
  echo "release: $sums NOT signed (set KESTRELON_SIGNING_KEY_FILE or KESTRELON_SIGNING_KEY to sign it)"
  exit 0
fi
command -v gpg >/dev/null || { echo "release: signing needs gpg (apt-get install gnupg)" >&2; exit 1; }
export GNUPGHOME=$stage_root/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --import <<<"$key" 2>/dev/null || { echo "release: the signing key cannot be imported" >&2; exit 1; }
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
[ -n "$fingerprint" ] || { echo "release: the signing key holds no secret key" >&2; exit 1; }
gpg --batch --yes --quiet --pinentry-mode loopback --passphrase-fd 3 --local-user "$fingerprint" \
  --detach-sign --output "$out/$sums.sig" "$out/$sums" 3<<<"${KESTRELON_SIGNING_PASSPHRASE:-}" ||
  { echo "release: signing failed" >&2; exit 1; }
echo "release: signed $sums with key $fingerprint ($sums.sig)"
