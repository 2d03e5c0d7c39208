#!/usr/bin/env python3
"""Writes cmake/provider-symbol-order.txt: the provider binary's functions that
run in `terraform apply`, `plan` and `destroy` of a few collections (start-up,
the schema and every call), the functions of the process that only serves the
schema first. The build links them together at the start of the text
(cmake/KestrelonStaticDeps.cmake), so that a plugin process maps a few MB of
code pages instead of most of its text.

usage: symbol_order.py <kestrelon-mock-api> <rusage-wrapper> <binary> [<binary> ...] [--out FILE]

With several binaries (the development build, the release binary, whose
OpenSSL and libcurl are linked in) the list holds the functions of each:
every schema-only process's first, then the rest. A name a binary does not
have is skipped when it is linked.

Runs every plugin process under valgrind's callgrind (slow: about a minute).
A name the linker no longer finds is skipped, so the list only needs writing
again when the layout has drifted (bench/plugin/plugin_bench's IdleRSS file
pages grow).
"""
import argparse
import collections
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cpu_per_resource as bench  # noqa: E402

ENTRY = re.compile(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$")


def functions(path, binary):
    """{mangled name: instructions (inclusive)} of the functions in `binary` that ran."""
    obs, fns, cost = {}, {}, collections.Counter()
    ob = cob = None
    current = None
    for line in open(path, errors="replace"):
        m = ENTRY.match(line.rstrip("\n"))
        if m:
            kind, i, name = m.groups()
            table = obs if kind in ("ob", "cob") else fns
            if name is not None:
                table[i] = name
            if kind == "ob":
                ob, cob = obs.get(i), None
            elif kind == "cob":
                cob = obs.get(i)
            elif kind == "fn":
                current = fns.get(i) if ob == binary else None
                cob = None
            else:  # a callee: it ran, whatever its own lines say
                if (cob or ob) == binary and fns.get(i):
                    cost[fns[i]] += 0
                cob = None
        elif current and line[:1].isdigit():
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                cost[current] += int(parts[1])
    return cost


def record(binary, mock, wrapper):
    """Per plugin process of an apply, plan and destroy of 3 collections: the
    functions of `binary` that ran, the process with the fewest instructions
    (the one that only served the schema) first."""
    root = tempfile.mkdtemp(prefix="kestrelon-symbol-order-")
    try:
        cg_dir = os.path.join(root, "cg")
        os.makedirs(cg_dir)
        runner = os.path.join(root, "callgrind.sh")
        with open(runner, "w") as f:
            f.write('#!/bin/sh\nexec valgrind --tool=callgrind --demangle=no --callgrind-out-file=%s/cg.%%p '
                    '--log-file=%s/vg.%%p %s "$@"\n' % (cg_dir, cg_dir, binary))
        os.chmod(runner, 0o755)
        # The wrapper runs the callgrind script in place of the provider.
        bench.one_round(root, mock, wrapper, runner, 3)
        per_process = [functions(f, binary) for f in sorted(glob.glob(os.path.join(cg_dir, "cg.*")))]
    finally:
        shutil.rmtree(root, ignore_errors=True)
    per_process.sort(key=lambda c: sum(c.values()))
    return per_process


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mock")
    ap.add_argument("wrapper")
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                                                  "provider-symbol-order.txt"))
    args = ap.parse_args()
    for tool in ("terraform", "valgrind"):
        if shutil.which(tool) is None:
            print("SKIP: %s not on PATH" % tool)
            return 77
    runs = [record(os.path.realpath(b), args.mock, args.wrapper) for b in args.binaries]
    if not all(runs):
        print("no callgrind output")
        return 1
    groups = [run[0] for run in runs] + [sum(run[1:], collections.Counter()) for run in runs]
    order, seen = [], set()
    for cost in groups:
        for name, _ in cost.most_common():
            if name not in seen and not name.startswith("("):
                seen.add(name)
                order.append(name)
    with open(args.out, "w") as f:
        f.write("# Functions of terraform-provider-kestrelon that run in a plan, apply and destroy of collections,\n"
                "# those of the schema-only process first. Written by bench/plugin/symbol_order.py; the build\n"
                "# links them together (cmake/KestrelonStaticDeps.cmake).\n")
        f.write("\n".join(order) + "\n")
    print("%d functions (%s in the schema-only processes) written to %s" %
          (len(order), " + ".join(str(len(run[0])) for run in runs), os.path.normpath(args.out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
