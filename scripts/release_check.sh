#!/usr/bin/env bash
# Proves that a release archive runs on a bare Debian: its binary, unpacked
# into an empty directory inside a minimal Debian root (debootstrap minbase:
# no libcurl, no OpenSSL, none of our build or -dev packages), answers
# `terraform providers schema -json` and completes an apply and a destroy
# against the platform stand-in, which runs outside the root on loopback.
#
# Usage (as root): scripts/release_check.sh <release zip> <debian root> <kestrelon-mock-api>
# The root is made with debootstrap when the directory does not exist yet and
# kept for the next run; the terraform CLI is copied into it.
set -euo pipefail
zip=$(realpath "$1") root=$2 mock=$(realpath "$3")
[ "$(id -u)" -eq 0 ] || { echo "release_check: needs root (chroot)"; exit 2; }
command -v terraform >/dev/null || { echo "release_check: terraform CLI not on PATH"; exit 77; }
if [ ! -x "$root/bin/bash" ]; then
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1
fi
root=$(realpath "$root")
install -m 0755 "$(command -v terraform)" "$root/usr/local/bin/terraform"

work=$(mktemp -d "$root/tmp/release-check.XXXXXX")
inside=${work#"$root"}
mock_pid=
cleanup() {
  [ -n "$mock_pid" ] && kill "$mock_pid" 2>/dev/null && wait "$mock_pid" 2>/dev/null
  for m in dev proc; do mountpoint -q "$root/$m" && umount "$root/$m"; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the root has no libcurl and no OpenSSL"
if ls "$root"/usr/lib/*/libcurl.so* "$root"/usr/lib/*/libssl.so* 2>/dev/null; then
  echo "release_check: the root is not bare"; exit 1
fi

echo "== unpack $(basename "$zip") into an empty directory"
mkdir "$work/provider"
python3 - "$zip" "$work/provider" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        path = z.extract(info, sys.argv[2])
        os.chmod(path, (info.external_attr >> 16) & 0o777)
PY

"$mock" --port 0 --token release-check-token --url-file "$work/url" >"$work/mock.log" 2>&1 &
mock_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(cat "$work/url")

mkdir "$work/config"
cat >"$work/cli.tfrc" <<EOF
provider_installation {
  dev_overrides {
    "kestrelon/kestrelon" = "$inside/provider"
  }
  direct {}
}
EOF
cat >"$work/config/main.tf" <<'EOF'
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
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 CHECKPOINT_DISABLE=1 \
    TF_CLI_CONFIG_FILE="$inside/cli.tfrc" KESTRELON_API_URL="$url" KESTRELON_API_TOKEN=release-check-token \
    bash -c "cd $inside/config && $*"
}
echo "== terraform providers schema -json"
in_root "terraform providers schema -json" >"$work/schema.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); s=d["provider_schemas"]["registry.terraform.io/kestrelon/kestrelon"]; print("resources:", " ".join(sorted(s["resource_schemas"])))' "$work/schema.json"
echo "== terraform apply"
in_root "terraform apply -auto-approve -no-color" | tail -n 3
in_root "terraform plan -detailed-exitcode -no-color" | tail -n 1
echo "== terraform destroy"
in_root "terraform apply -destroy -auto-approve -no-color" | tail -n 1
echo "release_check: ok"
