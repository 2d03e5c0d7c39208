#!/usr/bin/env bash
# Makes, once per platform, what the release binary is linked with beyond
# the build machine's own packages, and keeps it for the next release:
#   <cache>/<arch>/sysroot   Debian 11's C library (glibc 2.31): the release is
#                            linked against it, so it asks for no newer symbol
#                            version and runs on glibc 2.31 and later
#   <cache>/<arch>/curl      libcurl built from Debian 12's source with only
#                            what the transport uses: HTTP/1.1 and HTTPS through
#                            OpenSSL, gzip through zlib, proxies; no other
#                            protocol, no HTTP/2, no IDN, no compiled-in roots
#   <cache>/arm64/deps       (arm64 only) Debian 12's arm64 development
#                            packages of gRPC, protobuf, abseil, OpenSSL, zlib,
#                            c-ares and re2, unpacked, for the cross link
# Everything comes from Debian's archive through apt-get with a private
# configuration (the machine's own apt state is not touched).
# Usage: scripts/release_deps.sh <amd64|arm64>; prints <cache>/<arch>.
# KESTRELON_RELEASE_CACHE moves the cache (default /var/cache/kestrelon-release).
set -euo pipefail
arch=$1
case $arch in amd64) triplet=x86_64-linux-gnu ;; arm64) triplet=aarch64-linux-gnu ;; *)
  echo "release_deps: unknown platform $arch" >&2; exit 2 ;;
esac
cache=${KESTRELON_RELEASE_CACHE:-/var/cache/kestrelon-release}
dir=$cache/$arch
mirror=${KESTRELON_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-3}
mkdir -p "$dir"
log() { echo "release_deps[$arch]: $*" >&2; }

# apt-get with its own sources, lists and (empty) status for `name`.
apt_private() {
  local name=$1 sources=$2 a=$3
  shift 3
  local d=$cache/apt/$name
  if [ ! -f "$d/updated" ]; then
    mkdir -p "$d/lists/partial" "$d/cache/archives/partial"
    : >"$d/status"
    printf '%s\n' "$sources" >"$d/sources.list"
  fi
  apt-get -q -o APT::Architecture="$a" -o APT::Architectures="$a" -o Dir::Etc::SourceList="$d/sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$d/lists" -o Dir::State::Status="$d/status" \
    -o Dir::Cache="$d/cache" -o Acquire::Languages=none -o APT::Sandbox::User=root "$@"
}
apt_ready() {
  local name=$1 sources=$2 a=$3
  [ -f "$cache/apt/$name/updated" ] && return
  apt_private "$name" "$sources" "$a" update >&2
  touch "$cache/apt/$name/updated"
}
# Downloads the packages into `dest` and unpacks them there.
unpack_packages() {
  local name=$1 sources=$2 a=$3 dest=$4
  shift 4
  apt_ready "$name" "$sources" "$a"
  local debs
  debs=$(mktemp -d)
  (cd "$debs" && apt_private "$name" "$sources" "$a" download "$@" >&2)
  mkdir -p "$dest"
  # Which package each file came from, for the release's notices.
  for f in "$debs"/*.deb; do
    dpkg-deb -x "$f" "$dest"
    local pv
    pv=$(dpkg-deb -f "$f" Package Version | awk '{printf "%s\t", $2}')
    dpkg-deb -c "$f" | awk -v pv="$pv" '$1 !~ /^d/ {print $6 "\t" pv}' | sed 's/\t$//' >>"$dest/.packages"
  done
  rm -rf "$debs"
  # Absolute links (/lib64/ld-linux-x86-64.so.2 -> /lib/...) would lead out
  # of the tree, to the build machine's files.
  find "$dest" -type l | while read -r link; do
    local to
    to=$(readlink "$link")
    case $to in /*) ln -sfn "$dest$to" "$link" ;; esac
  done
}

# The C library to link against. Only bullseye itself (no point release
# updates): its symbol versions are what matter, and they do not change.
if [ ! -f "$dir/sysroot.done" ]; then
  log "Debian 11 C library into $dir/sysroot"
  rm -rf "$dir/sysroot"
  unpack_packages "bullseye-$arch" "deb $mirror bullseye main" "$arch" "$dir/sysroot" \
    libc6 libc6-dev libcrypt1 libcrypt-dev
  touch "$dir/sysroot.done"
fi

cross=()
if [ "$arch" = arm64 ]; then
  command -v aarch64-linux-gnu-g++ >/dev/null || { log "needs g++-aarch64-linux-gnu"; exit 1; }
  if [ ! -f "$dir/deps.done" ]; then
    # (cpp-httplib and brotli only so that the tree configures: the release
    # binary does not link them)
    log "Debian 12 arm64 libraries into $dir/deps"
    rm -rf "$dir/deps"
    unpack_packages bookworm-arm64 "deb $mirror bookworm main" arm64 "$dir/deps" \
      libgrpc++-dev libgrpc-dev libprotobuf-dev libabsl-dev nlohmann-json3-dev libcpp-httplib-dev libcpp-httplib0.11 libbrotli-dev \
      libssl-dev zlib1g-dev libc-ares-dev libre2-dev
    touch "$dir/deps.done"
  fi
  cross=(--host="$triplet" CC="$triplet-gcc")
  ssl=(--with-openssl="$dir/deps/usr" CPPFLAGS="-I$dir/deps/usr/include -I$dir/deps/usr/include/$triplet"
    LDFLAGS="-L$dir/deps/usr/lib/$triplet")
else
  ssl=(--with-openssl)
fi

if [ ! -f "$dir/curl.done" ]; then
  apt_ready bookworm-src "deb-src $mirror bookworm main" amd64
  src=$cache/src
  mkdir -p "$src"
  if ! ls "$src"/curl_*.dsc >/dev/null 2>&1; then
    (cd "$src" && apt_private bookworm-src "deb-src $mirror bookworm main" amd64 source --download-only curl >&2)
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # With Debian's patches (its security fixes) applied.
  dpkg-source -x "$(ls "$src"/curl_*.dsc | tail -n 1)" "$work/curl" >&2
  log "building libcurl ($(basename "$(ls "$src"/curl_*.dsc | tail -n 1)" .dsc))"
  (
    cd "$work/curl"
    [ -x configure ] || autoreconf -fi >&2
    ./configure --prefix="$dir/curl" "${cross[@]}" "${ssl[@]}" CFLAGS="-O2 -fPIC -g0" \
      --disable-shared --enable-static --disable-dependency-tracking --enable-symbol-hiding \
      --enable-http --enable-proxy --enable-threaded-resolver --with-zlib \
      --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
      --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
      --disable-manual --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth --disable-negotiate-auth \
      --disable-aws --disable-alt-svc --disable-hsts --disable-cookies --disable-netrc --disable-doh \
      --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-brotli --without-zstd --without-libpsl \
      --without-libidn2 --without-librtmp --without-libssh2 --without-libssh --without-gssapi --without-libgsasl \
      --without-ca-bundle --without-ca-path --without-ca-fallback >"$work/configure.log" 2>&1 ||
      { tail -n 30 "$work/configure.log" >&2; exit 1; }
    make -j"$jobs" -C lib >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
    make -C lib install >/dev/null && make -C include install >/dev/null
    # For the release's notices: the licence and Debian's copyright record.
    install -m 0644 COPYING "$dir/curl/COPYING"
    install -m 0644 debian/copyright "$dir/curl/copyright"
    dpkg-parsechangelog -S Version >"$dir/curl/VERSION"
  )
  touch "$dir/curl.done"
fi
echo "$dir"
