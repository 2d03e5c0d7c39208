#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES for a release binary from what its build used.

Two records of the build say which code of others is in the binary:
- the linker map (-Wl,-Map): every archive member and object file the link
  took in (gRPC, protobuf, abseil, OpenSSL, libcurl, the C++ runtime, the C
  library's start-up code);
- the compiler's dependency files (*.o.d): every header compiled in, which
  also finds header-only libraries (nlohmann-json) the link cannot show.
Each file is traced to the Debian package it came from (dpkg, or the lists
scripts/release_deps.sh keeps beside what it unpacked), and each package's
copyright file, which holds its licence texts, is copied in whole. A file
no package owns fails the script, so a new dependency cannot go unlisted.

Usage: release_notices.py <link map> <build dir> <release deps dir> <out>
"""
import os
import re
import subprocess
import sys


def link_inputs(map_path):
    """Paths of the archives (whose members were taken) and objects linked.

    Reads GNU ld's map ("archive.a(member.o)" lines, "LOAD file" lines) and
    lld's ("... archive.a(member.o):(.section)", "... file.o:(.section)")."""
    used = set()
    member = re.compile(r"(?:^|\s)(/\S+?\.a)\(")
    load = re.compile(r"^LOAD (/\S+)$")
    lld_object = re.compile(r"\s(/\S+?\.o):\(")
    with open(map_path, errors="replace") as f:
        for line in f:
            for m in member.finditer(line):
                used.add(m.group(1))
            m = load.match(line.rstrip("\n"))
            if m and not m.group(1).endswith(".a"):
                used.add(m.group(1))
            m = lld_object.search(line)
            if m:
                used.add(m.group(1))
    return used


def compiled_headers(build_dir):
    headers = set()
    for root, _, files in os.walk(build_dir):
        for name in files:
            if not name.endswith(".o.d"):
                continue
            with open(os.path.join(root, name), errors="replace") as f:
                text = f.read().replace("\\\n", " ")
            for token in text.split():
                if token.startswith("/") and not token.endswith(":"):
                    headers.add(token)
    return headers


class Owners:
    """Which package a file belongs to, and where its copyright file is."""

    def __init__(self, deps_dir):
        self.deps_dir = os.path.realpath(deps_dir)
        self.unpacked = {}  # real path -> (package, version, copyright)
        for sub in ("sysroot", "deps"):
            listing = os.path.join(self.deps_dir, sub, ".packages")
            if not os.path.exists(listing):
                continue
            with open(listing) as f:
                for line in f:
                    path, package, version = line.rstrip("\n").split("\t")
                    full = os.path.realpath(os.path.join(self.deps_dir, sub, path.lstrip("./")))
                    doc = os.path.join(self.deps_dir, sub, "usr/share/doc", package, "copyright")
                    self.unpacked[full] = (package, version, doc)
        self.dpkg = {}  # path -> package, from one dpkg-query run per batch
        self.versions = {}

    def lookup(self, paths):
        """Asks dpkg about all `paths` at once (one process per thousand)."""
        todo = sorted({p for path in paths for p in (path, os.path.realpath(path))
                       if not p.startswith(self.deps_dir + os.sep)})
        for i in range(0, len(todo), 1000):
            out = subprocess.run(["dpkg-query", "-S"] + todo[i:i + 1000], capture_output=True, text=True).stdout
            for line in out.splitlines():
                if ": " not in line:
                    continue
                packages, path = line.split(": ", 1)
                self.dpkg[path] = packages.split(",")[0].strip().split(":")[0]

    def owner(self, path):
        real = os.path.realpath(path)
        if real in self.unpacked:
            return self.unpacked[real]
        curl = os.path.join(self.deps_dir, "curl") + os.sep
        if real.startswith(curl):
            with open(os.path.join(self.deps_dir, "curl", "VERSION")) as f:
                version = f.read().strip()
            return ("curl", version, os.path.join(self.deps_dir, "curl", "copyright"))
        package = self.dpkg.get(path) or self.dpkg.get(real)
        if not package:
            return None
        if package not in self.versions:
            self.versions[package] = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                                    capture_output=True, text=True).stdout.strip()
        return (package, self.versions[package], f"/usr/share/doc/{package}/copyright")


# Build inputs that are no one else's code in the binary: our own tree and
# build, and the kernel's interface headers (system call numbers and
# structures, exempt by their own licence note).
def ours(path, top, build_dir):
    real = os.path.realpath(path)
    return real.startswith(top + os.sep) or real.startswith(os.path.realpath(build_dir) + os.sep)


def main():
    map_path, build_dir, deps_dir, out = sys.argv[1:5]
    top = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    owners = Owners(deps_dir)
    packages = {}  # package -> [version, copyright, set of how it is in]
    unowned = []
    inputs = (("linked", link_inputs(map_path)), ("compiled in", compiled_headers(build_dir)))
    owners.lookup([p for _, paths in inputs for p in paths if not ours(p, top, build_dir)])
    for kind, paths in inputs:
        for path in sorted(paths):
            if ours(path, top, build_dir):
                continue
            found = owners.owner(path)
            if not found:
                unowned.append(path)
                continue
            package, version, copyright = found
            if package == "linux-libc-dev" or package.startswith("linux-libc-dev-"):
                continue
            entry = packages.setdefault((package, version), [copyright, set()])
            entry[1].add(kind)
    if unowned:
        sys.exit("release_notices: no package owns:\n  " + "\n  ".join(unowned[:20]))

    with open(out, "w") as f:
        f.write("Third-party software in terraform-provider-kestrelon\n")
        f.write("=" * 52 + "\n\n")
        f.write("This binary contains code of the packages below, linked statically or compiled\n"
                "in from their headers. It uses the host's GNU C library (glibc) at run time.\n"
                "The copyright and licence texts of each package follow, as its Debian package\n"
                "ships them.\n\n")
        for package, version in sorted(packages):
            kinds = packages[(package, version)][1]
            f.write(f"  {package} {version} ({', '.join(sorted(kinds))})\n")
        for package, version in sorted(packages):
            copyright = packages[(package, version)][0]
            f.write("\n\n" + "-" * 78 + "\n")
            f.write(f"{package} {version}\n")
            f.write("-" * 78 + "\n\n")
            if not os.path.exists(copyright):
                # An unpacked -dev package may point its documentation at a
                # runtime package that was not unpacked: the same source's.
                copyright = f"/usr/share/doc/{package}/copyright"
            if not os.path.exists(copyright):
                sys.exit(f"release_notices: {package} has no copyright file at {copyright}")
            with open(copyright, errors="replace") as c:
                f.write(c.read())
    print(f"release_notices: {len(packages)} packages in {out}")


if __name__ == "__main__":
    main()
