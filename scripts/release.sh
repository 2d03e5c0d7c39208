#!/usr/bin/env bash
# Packs a release the way the registry serves one:
#   terraform-provider-kestrelon_<version>_<os_arch>.zip   the stripped binary
#       terraform-provider-kestrelon_v<version> and, beside it, every shared
#       library it or libcurl (loaded at the first request) needs that is not
#       part of the C library; the binary's RPATH ($ORIGIN) finds them there
#   terraform-provider-kestrelon_<version>_manifest.json   terraform-registry-manifest.json
#   terraform-provider-kestrelon_<version>_SHA256SUMS      both of the above
# Usage: scripts/release.sh <built binary> <version> <os_arch> <out dir>
set -euo pipefail
binary=$1 version=$2 os_arch=$3 out=$4
top=$(cd "$(dirname "$0")/.." && pwd)
name=terraform-provider-kestrelon
case $version in *dev*) echo "release: refusing a dev version ($version); set VERSION" >&2; exit 1 ;; esac

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
strip --strip-all -o "$stage/${name}_v$version" "$binary"

# The C library itself stays the system's (it must match the loader).
is_libc() {
  case $1 in
    linux-vdso.so.* | ld-linux*.so.* | libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | \
      libresolv.so.* | libutil.so.* | libanl.so.*) return 0 ;;
  esac
  return 1
}
# What the dynamic loader resolves for one object: "name path" lines.
deps() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}'; }

curl_lib=$(ldconfig -p | awk '$1 == "libcurl.so.4" && /x86-64|aarch64/ {print $NF; exit}')
[ -n "$curl_lib" ] || { echo "release: libcurl.so.4 not found (install libcurl4)" >&2; exit 1; }
libs=$( { deps "$stage/${name}_v$version"; echo "libcurl.so.4 $curl_lib"; deps "$curl_lib"; } | sort -u)
while read -r soname path; do
  [ -n "$soname" ] || continue
  is_libc "$soname" && continue
  cp -L "$path" "$stage/$soname"
  chmod 0644 "$stage/$soname"
  strip --strip-unneeded "$stage/$soname"
done <<<"$libs"

mkdir -p "$out"
zip_name=${name}_${version}_${os_arch}.zip
manifest=${name}_${version}_manifest.json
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
cp "$top/terraform-registry-manifest.json" "$out/$manifest"
(cd "$out" && sha256sum "$zip_name" "$manifest" >"${name}_${version}_SHA256SUMS")
echo "release: $out/$zip_name ($(ls "$stage" | wc -l) files), $manifest, ${name}_${version}_SHA256SUMS"
