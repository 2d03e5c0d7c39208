#!/usr/bin/env bash
# Proves that a release runs where Terraform runs. It builds the release of
# this tree (scripts/release.sh) for RELEASE_PLATFORMS, signed with a
# throwaway key it makes, and then:
# - verifies SHA256SUMS.sig and SHA256SUMS;
# - locks every platform from a filesystem mirror holding the zips
#   (`terraform providers lock -fs-mirror`) and runs `terraform init` from it
#   in a fresh HOME; locks them again from a registry on loopback serving
#   the release, which makes terraform verify SHA256SUMS.sig, and checks the
#   lock's zh: hashes against SHA256SUMS;
# - runs the transport's unit tests linked with the release's libcurl;
# - unpacks each zip into an empty directory inside minimal Debian roots
#   (debootstrap minbase: no libcurl, no OpenSSL, no -dev package, no
#   certificate store), amd64 in Debian 11 (glibc 2.31) and Debian 12, arm64
#   in Debian 11 arm64 under qemu-user-static, and in each: ldd lists only
#   glibc's libraries, no symbol asks for more than GLIBC_2.31, `terraform
#   providers schema -json` lists all eight resources, an apply without any
#   certificate roots fails naming SSL_CERT_FILE, and apply, a no-change
#   plan and destroy work against the stand-in over HTTPS. The test root
#   certificate sits at Debian's path in one root and at RHEL's
#   (/etc/pki/tls/certs/ca-bundle.crt) in another; one root reaches the
#   stand-in only through a CONNECT proxy on loopback that asks for
#   credentials, by a host name only the proxy resolves, and the provider's
#   debug log must not hold the proxy password.
# The stand-in (started through the end-to-end harness, tests/e2e/harness)
# and the proxy run outside the roots, on loopback. The roots
# are made on the first run and kept (KESTRELON_RELEASE_ROOTS, default
# /var/cache/kestrelon-release/roots); terraform is copied into them.
#
# Usage (as root): scripts/release_check.sh <kestrelon-mock-api>
set -euo pipefail
mock=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
platforms=(${RELEASE_PLATFORMS:-linux_amd64})
roots_dir=${KESTRELON_RELEASE_ROOTS:-/var/cache/kestrelon-release/roots}
mirror=${KESTRELON_DEBIAN_MIRROR:-http://deb.debian.org/debian}
version=0.0.1
name=terraform-provider-kestrelon
source_addr=registry.terraform.io/kestrelon/kestrelon
[ "$(id -u)" -eq 0 ] || { echo "release_check: needs root (chroot, debootstrap)"; exit 2; }
tf=$(command -v terraform) || { echo "release_check: terraform CLI not on PATH"; exit 77; }
for tool in debootstrap gpg openssl readelf python3; do
  command -v $tool >/dev/null || { echo "release_check: needs $tool"; exit 2; }
done

work=$(mktemp -d -t release-check.XXXXXX)
pids=()
mounted=()
mock_started=
cleanup() {
  local rc=$?
  set +e
  [ -n "$mock_started" ] && python3 "$top/tests/e2e/harness" stand-in stop "$work/mock"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  for m in "${mounted[@]}"; do mountpoint -q "$m" && umount "$m"; done
  for d in "${roots_dir}"/*/tmp/release-check.*; do
    [ -d "$d" ] && ! grep -q " $d" /proc/mounts && rm -rf --one-file-system "$d"
  done
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
step() { echo "== $*"; }

step "a throwaway signing key"
export GNUPGHOME=$work/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "Release check <release-check@kestrelon.test>" ed25519 sign 1d
KESTRELON_SIGNING_KEY=$(gpg --batch --armor --export-secret-keys)
export KESTRELON_SIGNING_KEY

step "the release for ${platforms[*]}"
dist=$work/dist
JOBS=${JOBS:-3} GNUPGHOME= "$top/scripts/release.sh" "$version" "$dist" "${platforms[@]}" | sed 's/^/  /'
unset KESTRELON_SIGNING_KEY
sums=$dist/${name}_${version}_SHA256SUMS
gpg --batch --quiet --verify "$sums.sig" "$sums" 2>"$work/verify.log" || { cat "$work/verify.log"; exit 1; }
(cd "$dist" && sha256sum --quiet -c "$sums")
echo "  SHA256SUMS.sig verified; SHA256SUMS matches"

step "every platform from a filesystem mirror and from a registry, locked and installed in a fresh HOME"
# Test certificates: the stand-in and the network mirror serve HTTPS with
# them; the root is what the provider (and terraform, for the mirror) trust.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=release-check-ca \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=api.kestrelon.test \
  -keyout server.key -out server.csr 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -days 1 -out server.pem 2>/dev/null \
  -extfile <(printf 'subjectAltName=DNS:api.kestrelon.test,DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth')

fsm=$work/mirror/$source_addr
mkdir -p "$fsm" "$work/lock" "$work/home" "$work/netlock"
for p in "${platforms[@]}"; do cp "$dist/${name}_${version}_$p.zip" "$fsm/"; done
cat >"$work/lock/main.tf" <<EOF
terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon", version = "$version" }
  }
}
EOF
cp "$work/lock/main.tf" "$work/netlock/main.tf"
cat >"$work/mirror.tfrc" <<EOF
provider_installation {
  filesystem_mirror {
    path    = "$work/mirror"
    include = ["kestrelon/kestrelon"]
  }
}
EOF
lock_args=()
for p in "${platforms[@]}"; do lock_args+=("-platform=$p"); done
tf_host() {
  local dir=$1
  shift
  (cd "$dir" && HOME=$work/home CHECKPOINT_DISABLE=1 TF_CLI_CONFIG_FILE=$work/mirror.tfrc SSL_CERT_FILE=$work/ca.pem \
    "$tf" "$@" >"$dir/tf.log" 2>&1) || { cat "$dir/tf.log"; exit 1; }
}
tf_host "$work/lock" providers lock -fs-mirror="$work/mirror" "${lock_args[@]}"
n=$(grep -c '"h1:' "$work/lock/.terraform.lock.hcl")
[ "$n" -eq ${#platforms[@]} ] || { echo "release_check: $n h1: hashes for ${#platforms[@]} platforms"; exit 1; }
tf_host "$work/lock" init -no-color
grep -q "Installed kestrelon/kestrelon v$version" "$work/lock/tf.log" || { cat "$work/lock/tf.log"; exit 1; }
echo "  filesystem mirror: locked ${platforms[*]} (h1: hashes); terraform init installed v$version"

# A filesystem or network mirror gives terraform the packages alone, so it
# records their h1: hashes; the zh: hashes of SHA256SUMS come from a
# registry, which also hands over SHA256SUMS.sig and the public key for
# terraform to verify. Here one on loopback, over HTTPS, serves the release.
gpg --batch --armor --export >"$work/public.asc"
python3 - "$dist" "$version" "$work/public.asc" "$work/server.pem" "$work/server.key" "$work/registry.port" \
  "${platforms[@]}" <<'PY' &
import http.server, json, os, ssl, subprocess, sys
dist, version, key_file, cert, key, port_file = sys.argv[1:7]
platforms = sys.argv[7:]
sums = next(f for f in os.listdir(dist) if f.endswith("_SHA256SUMS"))
digests = {f: d for d, f in (line.split() for line in open(os.path.join(dist, sums)).read().splitlines())}
armor = open(key_file).read()
key_id = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", key_file], capture_output=True,
                        text=True).stdout.split("\n")[0].split(":")[4]
base = ""

class Registry(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, kind="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path
        prefix = "/v1/providers/kestrelon/kestrelon/"
        if path == "/.well-known/terraform.json":
            return self.reply(200, {"providers.v1": "/v1/providers/"})
        if path == prefix + "versions":
            return self.reply(200, {"versions": [{"version": version, "protocols": ["6.0"], "platforms": [
                {"os": p.split("_")[0], "arch": p.split("_")[1]} for p in platforms]}]})
        if path.startswith(prefix + version + "/download/"):
            os_, arch = path.rsplit("/", 2)[1:]
            zip_name = next(f for f in digests if f.endswith(f"_{os_}_{arch}.zip"))
            return self.reply(200, {
                "protocols": ["6.0"], "os": os_, "arch": arch, "filename": zip_name,
                "download_url": base + "/files/" + zip_name, "shasums_url": base + "/files/" + sums,
                "shasums_signature_url": base + "/files/" + sums + ".sig", "shasum": digests[zip_name],
                "signing_keys": {"gpg_public_keys": [{"key_id": key_id, "ascii_armor": armor}]}})
        if path.startswith("/files/") and "/" not in path[7:] and os.path.exists(os.path.join(dist, path[7:])):
            return self.reply(200, open(os.path.join(dist, path[7:]), "rb").read(), "application/octet-stream")
        self.reply(404, {"errors": ["not found"]})

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Registry)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
base = f"https://localhost:{server.server_address[1]}"
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 100); do [ -s "$work/registry.port" ] && break; sleep 0.1; done
registry=localhost:$(cat "$work/registry.port")
cat >"$work/netlock/main.tf" <<EOF
terraform {
  required_providers {
    kestrelon = { source = "$registry/kestrelon/kestrelon", version = "$version" }
  }
}
EOF
echo 'provider_installation {' >"$work/direct.tfrc"
echo '  direct {}' >>"$work/direct.tfrc"
echo '}' >>"$work/direct.tfrc"
(cd "$work/netlock" && HOME=$work/home CHECKPOINT_DISABLE=1 TF_CLI_CONFIG_FILE=$work/direct.tfrc \
  SSL_CERT_FILE=$work/ca.pem "$tf" providers lock "${lock_args[@]}" >"$work/netlock/tf.log" 2>&1) ||
  { cat "$work/netlock/tf.log"; exit 1; }
grep -q "key ID" "$work/netlock/tf.log" || { cat "$work/netlock/tf.log"; exit 1; }
python3 - "$work/netlock/.terraform.lock.hcl" "$sums" "${platforms[@]}" <<'PY'
import re, sys
lock, sums = open(sys.argv[1]).read(), open(sys.argv[2]).read()
zh = set(re.findall(r'"zh:([0-9a-f]{64})"', lock))
want = {}
for line in sums.splitlines():
    digest, file = line.split()
    for p in sys.argv[3:]:
        if file.endswith(f"_{p}.zip"):
            want[p] = digest
missing = [p for p in sys.argv[3:] if want.get(p) not in zh]
if missing:
    sys.exit(f"release_check: the lock file lacks the zh: hash of {missing}")
print("  registry on loopback: terraform verified SHA256SUMS.sig; the lock's zh: hashes of",
      ", ".join(sorted(want)), "match SHA256SUMS")
PY

step "the transport's unit tests against the release's own libcurl"
# Warm connections, writes never sent twice, the reply size limit, the
# connect and TLS handshake limits, opt-in retries, TLS, proxies and roots,
# with the libcurl that goes into the release instead of the system's.
tbdir=$top/build-release-tests
# shellcheck disable=SC2086 # RELEASE_CMAKE_FLAGS is a list of flags
cmake -S "$top" -B "$tbdir" -DKESTRELON_RELEASE_DEPS="$(JOBS=${JOBS:-3} "$top/scripts/release_deps.sh" amd64)" \
  -DKESTRELON_BUILD_BENCH=OFF ${RELEASE_CMAKE_FLAGS:-} >"$work/tests-cmake.log" 2>&1 || { tail -n 20 "$work/tests-cmake.log"; exit 1; }
cmake --build "$tbdir" --target apiclient_test -j"${JOBS:-3}" >"$work/tests-build.log" 2>&1 ||
  { grep -E "error|undefined" "$work/tests-build.log" | head -n 20; exit 1; }
"$tbdir/tests/unit/apiclient/apiclient_test" >"$work/tests.log" 2>&1 || { tail -n 30 "$work/tests.log"; exit 1; }
if ldd "$tbdir/tests/unit/apiclient/apiclient_test" | grep -q libcurl; then
  echo "release_check: the unit tests loaded the system's libcurl"; exit 1
fi
echo "  apiclient_test: $(tail -n 1 "$work/tests.log" | sed 's/^\[ *PASSED *\] */passed, /')"

step "the stand-in over HTTPS and a CONNECT proxy, on loopback"
token=release-check-token
harness=$top/tests/e2e/harness
api_url=$(python3 "$harness" stand-in start "$work/mock" "$mock" --token "$token" --tls-cert "$work/server.pem" \
  --tls-key "$work/server.key")
mock_started=yes
port=$(echo "$api_url" | sed 's|^https://[^:]*:\([0-9]*\).*|\1|')
api_path=$(echo "$api_url" | sed 's|^https://[^/]*||')
proxy_password=release-check-proxy-secret
python3 "$top/tools/mock-api/connect_proxy.py" --port-file "$work/proxy.port" --log "$work/proxy.log" \
  --map "api.kestrelon.test=$port" --user "checker:$proxy_password" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
proxy_port=$(cat "$work/proxy.port")
echo "  stand-in https://localhost:$port, proxy 127.0.0.1:$proxy_port"

# A minimal root for suite/arch, made once.
ensure_root() {
  local root=$1 suite=$2 arch=$3
  [ -x "$root/bin/bash" ] && return
  echo "  making $root (debootstrap minbase $suite $arch; log $root.log)"
  mkdir -p "$roots_dir"
  rm -rf --one-file-system "$root"
  if [ "$arch" = amd64 ]; then
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1
  else
    debootstrap --variant=minbase --foreign --arch="$arch" "$suite" "$root" "$mirror" >"$root.log" 2>&1
    install_qemu "$root"
    chroot "$root" /debootstrap/debootstrap --second-stage >>"$root.log" 2>&1
  fi
}
# The arm64 emulator where the host's binfmt entry looks for it.
install_qemu() {
  local root=$1 interp
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
    mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || true
    update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
  fi
  interp=$(awk '/^interpreter/ {print $2}' /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null) ||
    { echo "release_check: qemu-aarch64 is not registered with binfmt_misc (apt-get install qemu-user-static)"; exit 2; }
  mkdir -p "$root$(dirname "$interp")"
  cp -L "$interp" "$root$interp"
}

# Checks one zip in one root; `roots_at` is where the test root certificate
# goes, `via_proxy` whether the stand-in is reached through the proxy.
check_in_root() {
  local p=$1 suite=$2 roots_at=$3 via_proxy=$4
  local arch=${p#linux_}
  local root=$roots_dir/$suite-$arch
  step "$p in Debian $suite ($arch), roots at $roots_at$([ "$via_proxy" = yes ] && echo ', through the proxy')"
  ensure_root "$root" "$suite" "$arch"
  [ "$arch" = amd64 ] || install_qemu "$root"
  root=$(realpath "$root")
  if ls "$root"/usr/lib/*/libcurl.so* "$root"/usr/lib/*/libssl.so* "$root"/usr/lib/*/libssl.so* 2>/dev/null |
    grep -q .; then
    echo "release_check: $root is not bare (libcurl or OpenSSL)"; exit 1
  fi
  install -m 0755 "$tf" "$root/usr/local/bin/terraform"
  rm -f "$root/etc/ssl/certs/ca-certificates.crt" "$root/etc/pki/tls/certs/ca-bundle.crt"

  local w inside
  w=$(mktemp -d "$root/tmp/release-check.XXXXXX")
  inside=${w#"$root"}
  mkdir "$w/provider" "$w/config"
  python3 - "$dist/${name}_${version}_$p.zip" "$w/provider" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        path = z.extract(info, sys.argv[2])
        os.chmod(path, (info.external_attr >> 16) & 0o777)
PY
  local bin=$w/provider/${name}_v$version
  for f in LICENSE THIRD_PARTY_NOTICES; do [ -s "$w/provider/$f" ] || { echo "release_check: no $f in the zip"; exit 1; }; done

  for m in proc dev; do
    mountpoint -q "$root/$m" || { mount --bind "/$m" "$root/$m"; mounted+=("$root/$m"); }
  done
  local libs
  libs=$(chroot "$root" ldd "$inside/provider/${name}_v$version" | awk '{print $1}')
  for lib in $libs; do
    case $lib in
      linux-vdso.so.1 | libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | /lib/ld-linux-aarch64.so.1 | \
        /lib64/ld-linux-x86-64.so.2 | /lib/ld-linux-x86-64.so.2) ;;
      *) echo "release_check: the binary loads $lib"; exit 1 ;;
    esac
  done
  local newest
  newest=$(readelf -V "$bin" | grep -o 'GLIBC_2\.[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  [ "$(printf '%s\n2.31\n' "$newest" | sort -V | tail -n 1)" = 2.31 ] ||
    { echo "release_check: the binary needs GLIBC_$newest"; exit 1; }
  echo "  ldd: $(echo $libs | tr ' ' ','); newest symbol version GLIBC_$newest"

  local url=https://localhost:$port$api_path proxy_env=()
  if [ "$via_proxy" = yes ]; then
    url=https://api.kestrelon.test:$port$api_path
    proxy_env=(HTTPS_PROXY="http://checker:$proxy_password@127.0.0.1:$proxy_port" NO_PROXY=other.test)
  fi
  python3 "$harness" cli-config "$w/cli.tfrc" --dev-override "kestrelon/kestrelon=$inside/provider"
  cat >"$w/config/main.tf" <<'EOF'
terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {}
resource "kestrelon_collection" "c" {
  slug         = "release-check"
  display_name = "Release check"
}
EOF
  in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 CHECKPOINT_DISABLE=1 \
      TF_CLI_CONFIG_FILE="$inside/cli.tfrc" KESTRELON_API_URL="$url" KESTRELON_API_TOKEN=$token \
      TF_LOG_PROVIDER=DEBUG TF_LOG_PATH="$inside/tf.log" "${proxy_env[@]}" \
      bash -c "cd $inside/config && $*"
  }
  in_root "terraform providers schema -json" >"$w/schema.json"
  python3 - "$w/schema.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["provider_schemas"]["registry.terraform.io/kestrelon/kestrelon"]
names = sorted(s["resource_schemas"])
if len(names) != 8:
    sys.exit(f"release_check: {len(names)} resources, not eight: {names}")
print("  schema: " + " ".join(names))
PY
  # No certificate roots anywhere yet: the apply fails and says what to set.
  if in_root "terraform apply -auto-approve -no-color" >"$w/noroots.log" 2>&1 ||
    ! tr -s ' \n' ' ' <"$w/noroots.log" | grep -q "set SSL_CERT_FILE"; then
    echo "release_check: without roots the apply did not fail naming SSL_CERT_FILE"; tail -n 20 "$w/noroots.log"; exit 1
  fi
  echo "  without roots: the apply fails, naming SSL_CERT_FILE"
  mkdir -p "$root$(dirname "$roots_at")"
  cp "$work/ca.pem" "$root$roots_at"
  in_root "terraform apply -auto-approve -no-color" >"$w/apply.log" 2>&1 || { tail -n 20 "$w/apply.log"; exit 1; }
  grep -h "Apply complete" "$w/apply.log" | sed 's/^/  /' || { tail -n 20 "$w/apply.log"; exit 1; }
  local code=0
  in_root "terraform plan -detailed-exitcode -no-color" >"$w/plan.log" 2>&1 || code=$?
  [ $code -eq 0 ] || { echo "release_check: plan after apply exited $code"; tail -n 20 "$w/plan.log"; exit 1; }
  echo "  plan: no changes"
  in_root "terraform apply -destroy -auto-approve -no-color" >"$w/destroy.log" 2>&1 ||
    { tail -n 20 "$w/destroy.log"; exit 1; }
  grep -hE "(Destroy|Apply) complete" "$w/destroy.log" | sed 's/^/  destroy: /' || { tail -n 20 "$w/destroy.log"; exit 1; }
  if [ "$via_proxy" = yes ]; then
    grep -q "CONNECT api.kestrelon.test:$port user=checker 200" "$work/proxy.log" ||
      { echo "release_check: the requests did not go through the proxy"; cat "$work/proxy.log"; exit 1; }
    if grep -l "$proxy_password" "$w"/*.log "$work/proxy.log"; then
      echo "release_check: the proxy password was logged"; exit 1
    fi
    echo "  $(grep -c ' 200$' "$work/proxy.log") tunnels through the proxy; the password is in no log"
  fi
  for m in dev proc; do mountpoint -q "$root/$m" && umount "$root/$m"; done
  rm -rf --one-file-system "$w"
}

for p in "${platforms[@]}"; do
  case $p in
    linux_amd64)
      check_in_root "$p" bullseye /etc/pki/tls/certs/ca-bundle.crt yes
      check_in_root "$p" bookworm /etc/ssl/certs/ca-certificates.crt no
      ;;
    linux_arm64)
      check_in_root "$p" bullseye /etc/ssl/certs/ca-certificates.crt no
      ;;
  esac
done
ls -l "$dist" | awk 'NR > 1 {print "  " $5 "\t" $9}'
echo "release_check: ok (${platforms[*]})"
