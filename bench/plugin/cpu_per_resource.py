#!/usr/bin/env python3
"""Plugin CPU time per resource: `terraform apply`, `plan` (of what was
applied) and `destroy` of N kestrelon_collection against the stand-in, with
every plugin process Terraform starts run under a wrapper that records its
rusage (user + system time, peak RSS). The figure per extra resource is the
difference of the summed CPU time of all plugin processes of one command
between two sizes, divided by the difference of the sizes: the fixed cost of
the plugin starts drops out.

usage: cpu_per_resource.py <kestrelon-mock-api> <rusage-wrapper> LABEL=BINARY [LABEL=BINARY ...]
                           [--sizes 100,500] [--rounds 3]

<rusage-wrapper> is resources_e2e_bench, which (seeing
KESTRELON_BENCH_REAL_PROVIDER) runs the real provider as its child and, with
KESTRELON_BENCH_CPU_DIR, writes "<user us> <system us> <maxrss KiB>" per
process. Several binaries (e.g. the development build and the release binary)
take turns within each round. Figures only, no goal is checked. Exits 77
without terraform on PATH.
"""
import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOKEN = "bench-token-3f9a"
CONFIG = """terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {}

resource "kestrelon_collection" "c" {
  count        = %d
  slug         = "bench-${count.index}"
  display_name = "Bench ${count.index}"
}
"""
COMMANDS = (("apply", ("apply", "-auto-approve")), ("plan", ("plan",)), ("destroy", ("destroy", "-auto-approve")))


def start_stand_in(binary, root):
    url_file = os.path.join(root, "mock-url")
    if os.path.exists(url_file):
        os.remove(url_file)
    log = open(os.path.join(root, "mock.log"), "a")
    proc = subprocess.Popen([binary, "--port", "0", "--token", TOKEN, "--url-file", url_file], stdout=log,
                            stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while not os.path.exists(url_file):
        if proc.poll() is not None or time.time() > deadline:
            raise RuntimeError("kestrelon-mock-api did not start")
        time.sleep(0.01)
    with open(url_file) as f:
        return proc, log, f.read().strip()


def stop_stand_in(proc, log):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    log.close()


def one_round(root, mock, wrapper, binary, n):
    """{command: (cpu ms of all plugin processes, largest and smallest peak RSS MiB, processes, wall s)}"""
    ws = tempfile.mkdtemp(dir=root)
    plugins = os.path.join(ws, "plugins")
    cpu_dir = os.path.join(ws, "cpu")
    os.makedirs(plugins)
    os.makedirs(cpu_dir)
    os.symlink(os.path.abspath(wrapper), os.path.join(plugins, "terraform-provider-kestrelon"))
    cli = os.path.join(ws, "cli.tfrc")
    with open(cli, "w") as f:
        f.write('provider_installation {\n  dev_overrides {\n    "kestrelon/kestrelon" = "%s"\n  }\n'
                '  direct {}\n}\n' % plugins)
    with open(os.path.join(ws, "main.tf"), "w") as f:
        f.write(CONFIG % n)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "KESTRELON_"))}
    proc, log, url = start_stand_in(mock, ws)
    env.update({"TF_CLI_CONFIG_FILE": cli, "CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1",
                "KESTRELON_API_TOKEN": TOKEN, "KESTRELON_API_URL": url,
                "KESTRELON_BENCH_REAL_PROVIDER": os.path.abspath(binary), "KESTRELON_BENCH_CPU_DIR": cpu_dir})
    out = {}
    try:
        for name, args in COMMANDS:
            for f in glob.glob(os.path.join(cpu_dir, "*")):
                os.remove(f)
            started = time.perf_counter()
            p = subprocess.run(["terraform", *args, "-input=false", "-no-color"], cwd=ws, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
            wall = time.perf_counter() - started
            if p.returncode != 0:
                raise RuntimeError("terraform %s failed in %s:\n%s" % (name, ws, p.stdout[-3000:]))
            rows = [[int(x) for x in open(f).read().split()] for f in glob.glob(os.path.join(cpu_dir, "*"))]
            cpu_ms = sum(u + s for u, s, _ in rows) / 1000.0
            rss = [kib / 1024.0 for _, _, kib in rows]
            out[name] = (cpu_ms, max(rss), min(rss), len(rows), wall)
    finally:
        stop_stand_in(proc, log)
        shutil.rmtree(ws, ignore_errors=True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mock")
    ap.add_argument("wrapper")
    ap.add_argument("binaries", nargs="+", metavar="LABEL=BINARY")
    ap.add_argument("--sizes", default="100,500")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if shutil.which("terraform") is None:
        print("SKIP: terraform not on PATH")
        return 77
    binaries = [b.split("=", 1) if "=" in b else (os.path.basename(b), b) for b in args.binaries]
    sizes = [int(s) for s in args.sizes.split(",")]
    root = tempfile.mkdtemp(prefix="kestrelon-cpu-bench-")
    results = {(label, n): [] for label, _ in binaries for n in sizes}
    try:
        for r in range(args.rounds):
            print("round %d, load average %.1f %.1f %.1f" % ((r + 1,) + os.getloadavg()), flush=True)
            # Turns rotate each round, so that a busy moment falls on each binary in turn.
            order = binaries[r % len(binaries):] + binaries[:r % len(binaries)]
            for n in sizes:
                for label, binary in order:
                    results[(label, n)].append(one_round(root, args.mock, args.wrapper, binary, n))
        print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def med(label, n, cmd, i):
        return statistics.median(r[cmd][i] for r in results[(label, n)])

    for label, binary in binaries:
        print("\n%s (%s), medians of %d rounds" % (label, binary, args.rounds))
        print("  %-8s %5s %12s %14s %15s %10s %8s" % ("command", "N", "plugin CPU", "largest RSS", "smallest RSS",
                                                    "processes", "wall"))
        for n in sizes:
            for cmd, _ in COMMANDS:
                print("  %-8s %5d %9.1f ms %10.1f MiB %11.1f MiB %10d %7.2fs" %
                      (cmd, n, med(label, n, cmd, 0), med(label, n, cmd, 1), med(label, n, cmd, 2),
                       med(label, n, cmd, 3), med(label, n, cmd, 4)))
        if len(sizes) >= 2:
            a, b = sizes[0], sizes[-1]
            per = {cmd: (med(label, b, cmd, 0) - med(label, a, cmd, 0)) / (b - a) for cmd, _ in COMMANDS}
            print("  plugin CPU per extra resource (N %d -> %d): apply %.2f ms, plan %.2f ms, destroy %.2f ms" %
                  (a, b, per["apply"], per["plan"], per["destroy"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
