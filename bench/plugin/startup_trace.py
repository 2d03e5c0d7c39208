#!/usr/bin/env python3
"""The fixed cost of a plugin process as Terraform sees it, from its own trace
log of `terraform plan`: the schema-only process from start to exit and the
first GetProviderSchema (from the call to Terraform's next line), for one or
more provider binaries taking turns within one run.

usage: startup_trace.py <kestrelon-mock-api> [label=]<provider> ... [--rounds 7] [--size 10]
                        [--rss <resources_e2e_bench>]

Each round applies `--size` collections, plans them with TF_LOG=trace and
destroys them (lifecycle_bench.py's trace_figures) once per binary, the order
swapped every round. Terraform logs with millisecond resolution; the figures
are medians over the rounds. With --rss (the rusage wrapper of
lifecycle_bench.py) each round also runs apply, plan and destroy under it and
takes the peak RSS of the smallest plugin process of each command (the one
that only serves the schema) and of the largest. Exits 77 without terraform
on PATH.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import lifecycle_bench  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mock")
    ap.add_argument("providers", nargs="+")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--size", type=int, default=10)
    ap.add_argument("--rss", metavar="WRAPPER")
    args = ap.parse_args()
    if shutil.which("terraform") is None:
        print("SKIP: terraform not on PATH")
        return 77
    binaries = []
    for i, item in enumerate(args.providers):
        label, _, path = item.rpartition("=")
        binaries.append((label or "binary%d" % (i + 1), path))
    for _, path in binaries:
        lifecycle_bench.evict_from_page_cache(path)
    root = tempfile.mkdtemp(prefix="kestrelon-startup-trace-")
    print("load average at start: %.1f %.1f %.1f" % os.getloadavg())
    figures = {label: {"life": [], "schema": [], "small": [], "large": []} for label, _ in binaries}
    try:
        ws = lifecycle_bench.Workspace(root, "k", lifecycle_bench.kestrelon_config(args.size), binaries[0][1])
        for r in range(args.rounds):
            for label, path in (binaries if r % 2 == 0 else binaries[::-1]):
                ws.use(path)
                t = lifecycle_bench.trace_figures(ws, args.mock)
                if t["schema_only_lifetime_ms"] is not None:
                    figures[label]["life"].append(t["schema_only_lifetime_ms"])
                if t["first_schema_ms"] is not None:
                    figures[label]["schema"].append(t["first_schema_ms"])
                if args.rss:
                    rss = lifecycle_bench.peak_rss(ws, args.mock, args.rss, path).values()
                    figures[label]["small"] += [lo for _, lo, _ in rss]
                    figures[label]["large"] += [hi for hi, _, _ in rss]
        print("%-14s %32s %30s" % ("", "schema-only process, start-exit", "first GetProviderSchema"))
        for label, _ in binaries:
            f = figures[label]
            med = lambda v: "%.0f ms (%d-%d)" % (statistics.median(v), min(v), max(v)) if v else "n/a"
            print("%-14s %32s %30s" % (label, med(f["life"]), med(f["schema"])))
        if args.rss:
            print("%-14s %32s %30s" % ("peak RSS", "smallest process (MiB)", "largest process (MiB)"))
            for label, _ in binaries:
                f = figures[label]
                span = lambda v: "%.1f (%.1f-%.1f)" % (statistics.median(v), min(v), max(v)) if v else "n/a"
                print("%-14s %32s %30s" % (label, span(f["small"]), span(f["large"])))
        print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
