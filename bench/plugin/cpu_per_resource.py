#!/usr/bin/env python3
"""Plugin CPU time per resource: `terraform apply`, `plan` (of what was
applied) and `destroy` of N kestrelon_collection against the stand-in, with
every plugin process Terraform starts run under a wrapper that records its
rusage (user + system time, peak RSS). The figure per extra resource is the
difference of the summed CPU time of all plugin processes of one command
between two sizes, divided by the difference of the sizes: the fixed cost of
the plugin starts drops out.

usage: cpu_per_resource.py <kestrelon-mock-api> <rusage-wrapper> LABEL=BINARY [LABEL=BINARY ...]
                           [--sizes 100,500] [--rounds 3] [--callgrind]

<rusage-wrapper> is resources_e2e_bench, which (seeing
KESTRELON_BENCH_REAL_PROVIDER) runs the real provider as its child and, with
KESTRELON_BENCH_CPU_DIR, writes "<user us> <system us> <maxrss KiB>" per
process. Several binaries (e.g. the development build and the release binary)
take turns within each round. With --callgrind every plugin process runs
under valgrind and the figure is instructions (load-independent; use small
sizes, e.g. 20,100). Figures only, no goal is checked. Exits 77 without
terraform on PATH.
"""
import argparse
import glob
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lifecycle_bench import evict_from_page_cache  # noqa: E402

CONFIG = """
resource "kestrelon_collection" "c" {
  count        = %d
  slug         = "bench-${count.index}"
  display_name = "Bench ${count.index}"
}
"""
COMMANDS = (("apply", ("apply", "-auto-approve")), ("plan", ("plan",)), ("destroy", ("destroy", "-auto-approve")))


def callgrind_runner(root, binary):
    """A script that runs `binary` under callgrind, its output in $KESTRELON_BENCH_CG_DIR."""
    path = os.path.join(root, "callgrind-%d.sh" % len(os.listdir(root)))
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec valgrind --tool=callgrind --demangle=no '
                '--callgrind-out-file="$KESTRELON_BENCH_CG_DIR/cg.%%p" --log-file="$KESTRELON_BENCH_CG_DIR/vg.%%p" '
                '%s "$@"\n' % os.path.abspath(binary))
    os.chmod(path, 0o755)
    return path


def instructions(cg_dir):
    """Instructions of each process, from callgrind's output files in `cg_dir`."""
    out = []
    for f in glob.glob(os.path.join(cg_dir, "cg.*")):
        with open(f, errors="replace") as fh:
            for line in fh:
                if line.startswith(("summary:", "totals:")):
                    out.append(int(line.split()[1]))
                    break
    return out


def one_round(root, mock, wrapper, binary, n, cg_dir=None):
    """{command: (cpu ms of all plugin processes, largest and smallest peak RSS MiB, processes, wall s)}
    on a fresh state and a fresh stand-in. With `cg_dir` (the binary being a
    callgrind_runner) the first figure is millions of instructions instead."""
    base = tempfile.mkdtemp(dir=root)
    plugins = os.path.join(base, "plugins")
    cpu_dir = os.path.join(base, "cpu")
    os.makedirs(plugins)
    os.makedirs(cpu_dir)
    os.symlink(os.path.abspath(wrapper), os.path.join(plugins, "terraform-provider-kestrelon"))
    stand_in = harness.StandIn(mock, base)
    ws = harness.Workspace(base, "ws", overrides={harness.PROVIDER_SOURCE: plugins}, mock=stand_in,
                           text=CONFIG % n, timeout=1800, quiet=True,
                           env={"KESTRELON_BENCH_REAL_PROVIDER": os.path.abspath(binary),
                                "KESTRELON_BENCH_CPU_DIR": cpu_dir})
    out = {}
    try:
        for name, args in COMMANDS:
            for f in glob.glob(os.path.join(cpu_dir, "*")):
                os.remove(f)
            env = None
            if cg_dir:
                env = {"KESTRELON_BENCH_CG_DIR": os.path.join(cg_dir, "%s-%d-%s" % (os.path.basename(base), n, name))}
                os.makedirs(env["KESTRELON_BENCH_CG_DIR"])
            r = ws.tf(*args, "-input=false", env=env)
            if r.rc != 0:
                raise RuntimeError("terraform %s failed in %s:\n%s" % (name, ws.dir, r.text()))
            rows = [[int(x) for x in open(f).read().split()] for f in glob.glob(os.path.join(cpu_dir, "*"))]
            cpu_ms = sum(u + s for u, s, _ in rows) / 1000.0
            if cg_dir:
                cpu_ms = sum(instructions(env["KESTRELON_BENCH_CG_DIR"])) / 1e6
            rss = [kib / 1024.0 for _, _, kib in rows]
            out[name] = (cpu_ms, max(rss), min(rss), len(rows), r.seconds)
    finally:
        stand_in.stop()
        shutil.rmtree(base, ignore_errors=True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mock")
    ap.add_argument("wrapper")
    ap.add_argument("binaries", nargs="+", metavar="LABEL=BINARY")
    ap.add_argument("--sizes", default="100,500")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--callgrind", action="store_true",
                    help="count instructions under valgrind's callgrind instead of CPU time (slow, steady)")
    args = ap.parse_args()
    for tool in ("terraform",) + (("valgrind",) if args.callgrind else ()):
        if shutil.which(tool) is None:
            print("SKIP: %s not on PATH" % tool)
            return 77
    binaries = [b.split("=", 1) if "=" in b else (os.path.basename(b), b) for b in args.binaries]
    sizes = [int(s) for s in args.sizes.split(",")]
    for _, binary in binaries:
        evict_from_page_cache(binary)
    root = tempfile.mkdtemp(prefix="kestrelon-cpu-bench-")
    results = {(label, n): [] for label, _ in binaries for n in sizes}
    cg_dir = os.path.join(root, "callgrind") if args.callgrind else None
    unit = "M instr" if args.callgrind else "ms"
    try:
        if cg_dir:
            os.makedirs(cg_dir)
            binaries = [(label, callgrind_runner(root, binary)) for label, binary in binaries]
        for r in range(args.rounds):
            print("round %d, load average %.1f %.1f %.1f" % ((r + 1,) + os.getloadavg()), flush=True)
            # Turns rotate each round, so that a busy moment falls on each binary in turn.
            order = binaries[r % len(binaries):] + binaries[:r % len(binaries)]
            for n in sizes:
                for label, binary in order:
                    results[(label, n)].append(one_round(root, args.mock, args.wrapper, binary, n, cg_dir))
        print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def med(label, n, cmd, i):
        return statistics.median(r[cmd][i] for r in results[(label, n)])

    for label, binary in binaries:
        print("\n%s (%s), medians of %d rounds" % (label, binary, args.rounds))
        print("  %-8s %5s %15s %14s %15s %10s %8s" % ("command", "N", "plugin CPU", "largest RSS", "smallest RSS",
                                                    "processes", "wall"))
        for n in sizes:
            for cmd, _ in COMMANDS:
                print("  %-8s %5d %9.1f %-7s %8.1f MiB %11.1f MiB %10d %7.2fs" %
                      (cmd, n, med(label, n, cmd, 0), unit, med(label, n, cmd, 1), med(label, n, cmd, 2),
                       med(label, n, cmd, 3), med(label, n, cmd, 4)))
        if len(sizes) >= 2:
            a, b = sizes[0], sizes[-1]
            per = {cmd: (med(label, b, cmd, 0) - med(label, a, cmd, 0)) / (b - a) for cmd, _ in COMMANDS}
            print("  plugin CPU per extra resource (N %d -> %d): apply %.2f %s, plan %.2f %s, destroy %.2f %s" %
                  (a, b, per["apply"], unit, per["plan"], unit, per["destroy"], unit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
