#!/usr/bin/env bash
# Builds bench/go-minimal offline from Debian's Go packages (GOPATH mode):
# the tfplugin6 Go code is generated from proto/tfplugin6.proto.
#   bench/go-minimal/build.sh <output binary>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
out="$(realpath -m "$1")"
work="$(dirname "$out")/go-minimal-gopath"
pkg="$work/src/kestrelon-go-minimal"
rm -rf "$work"
mkdir -p "$pkg/tfplugin6" "$work/proto"
# protoc-gen-go 1.3.5 predates proto3 `optional`; dropping the keyword keeps
# the wire format (the fields only lose their presence bit in Go).
sed -E 's/^(\s*)optional ([A-Za-z0-9_.]+ [A-Za-z0-9_]+ = )/\1\2/' "$repo/proto/tfplugin6.proto" >"$work/proto/tfplugin6.proto"
protoc -I "$work/proto" -I /usr/include --go_out=plugins=grpc,Mgoogle/protobuf/timestamp.proto=github.com/golang/protobuf/ptypes/timestamp:"$pkg/tfplugin6" "$work/proto/tfplugin6.proto"
cp "$here/main.go" "$pkg/"
cd "$pkg"
GO111MODULE=off GOPATH="$work:/usr/share/gocode" GOCACHE="$work/cache" CGO_ENABLED=0 \
  go build -p 3 -trimpath -o "$out" .
