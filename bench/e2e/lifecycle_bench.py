#!/usr/bin/env python3
"""terraform apply, plan and destroy of N kestrelon_collection against the
stand-in, timed separately and next to the same commands on N terraform_data
(Terraform's built-in resource: no plugin process, the floor), the two taking
turns within one run. Also reports the provider's peak RSS and the TCP
connects made during a destroy of 100 collections.

usage: lifecycle_bench.py <terraform-provider-kestrelon> <kestrelon-mock-api> <rss-wrapper>
                          [--sizes 10,100,500] [--rounds 5] [--also LABEL=BINARY ...]

--also adds further provider binaries (e.g. the release binary next to the
development build): each round runs every binary and terraform_data in turn,
in an order that rotates from round to round, and each binary's ratios are
taken against the terraform_data run of its own round.

<rss-wrapper> is resources_e2e_bench: linked in place of the provider it runs
the real one as its child and records the child's ru_maxrss. It is used only
in an untimed pass, so the timed runs start the provider exactly as a user's
terraform does. Exits 77 without terraform on PATH.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

TOKEN = "bench-token-3f9a"
HEADER = harness.HEADER
GOALS = {  # (N, figure) -> the largest ratio to terraform_data we aim for
    (10, "apply+destroy"): 2.2,
    (100, "apply+destroy"): 1.3,
    (500, "apply+destroy"): 1.1,
    (100, "plan"): 2.0,
}


def evict_from_page_cache(path):
    """Drops the file's pages from the page cache (where no process maps
    them), so that its first start reads it from disk: how many pages a
    process maps depends on the folios the file sits in, and a copied file's
    differ from one the linker wrote (see "How a plugin's start and memory
    are measured" in bench/README.md)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def start_stand_in(binary, root):
    return harness.StandIn(binary, root, token=TOKEN)


class Workspace(harness.Workspace):
    """root/name/ws, whose provider is a link in root/name/plugins: the real
    provider, or the RSS wrapper in its place."""

    def __init__(self, root, name, text, provider):
        base = os.path.join(root, name)
        self.plugins = os.path.join(base, "plugins")
        os.makedirs(self.plugins)
        self.link = os.path.join(self.plugins, "terraform-provider-kestrelon")
        self.use(provider)
        super().__init__(base, "ws", overrides={harness.PROVIDER_SOURCE: self.plugins}, header="", text=text,
                         env={"KESTRELON_API_TOKEN": TOKEN}, timeout=600, quiet=True)

    def use(self, binary):
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(os.path.abspath(binary), self.link)

    def run(self, *args, env=None, prefix=()):
        """The wall time of one command, which must succeed."""
        r = self.tf(*args, "-input=false", env=env, prefix=prefix)
        if r.rc != 0:
            raise RuntimeError("terraform %s failed in %s:\n%s" % (" ".join(args), self.dir, r.output()[-3000:]))
        return r.seconds


def kestrelon_config(n):
    return HEADER + """
resource "kestrelon_collection" "c" {
  count        = %d
  slug         = "bench-${count.index}"
  display_name = "Bench ${count.index}"
}
""" % n


def terraform_data_config(n):
    return """
resource "terraform_data" "c" {
  count = %d
  input = { slug = "bench-${count.index}", display_name = "Bench ${count.index}" }
}
""" % n


def one_round(ws, mock_binary, with_stand_in):
    """apply, plan (of the applied state) and destroy on a fresh state."""
    ws.remove_state()
    stand_in = start_stand_in(mock_binary, ws.root) if with_stand_in else None
    env = {"KESTRELON_API_URL": stand_in.api_url} if stand_in else {}
    try:
        return {
            "apply": ws.run("apply", "-auto-approve", env=env),
            "plan": ws.run("plan", env=env),
            "destroy": ws.run("destroy", "-auto-approve", env=env),
        }
    finally:
        if stand_in:
            stand_in.stop()


def peak_rss(ws, mock_binary, wrapper, provider):
    """Largest and smallest ru_maxrss (MiB) of the plugin processes of each command."""
    rss_dir = os.path.join(ws.root, "rss")
    os.makedirs(rss_dir, exist_ok=True)
    ws.use(wrapper)
    env = {"KESTRELON_BENCH_REAL_PROVIDER": os.path.abspath(provider), "KESTRELON_BENCH_RSS_DIR": rss_dir}
    out = {}
    stand_in = start_stand_in(mock_binary, ws.root)
    env["KESTRELON_API_URL"] = stand_in.api_url
    try:
        for name, args in (("apply", ("apply", "-auto-approve")), ("plan", ("plan",)),
                           ("destroy", ("destroy", "-auto-approve"))):
            for f in glob.glob(os.path.join(rss_dir, "*")):
                os.remove(f)
            ws.run(*args, env=env)
            kib = [int(open(f).read()) for f in glob.glob(os.path.join(rss_dir, "*"))]
            out[name] = (max(kib) / 1024.0, min(kib) / 1024.0, len(kib))
    finally:
        stand_in.stop()
        ws.use(provider)
    return out


def destroy_connects(ws, mock_binary):
    """TCP connects to the stand-in during `terraform destroy` (refresh and deletes)."""
    stand_in = start_stand_in(mock_binary, ws.root)
    env = {"KESTRELON_API_URL": stand_in.api_url}
    port = stand_in.port
    trace = os.path.join(ws.root, "connects.strace")
    try:
        ws.run("apply", "-auto-approve", env=env)
        ws.run("destroy", "-auto-approve", env=env, prefix=("strace", "-f", "-qq", "-e", "trace=connect", "-o", trace))
    finally:
        stand_in.stop()
    with open(trace) as f:
        return sum(1 for line in f if "sin_port=htons(%s)" % port in line)


STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:(\d\d\.\d+))Z? \[(\w+)\]\s+(.*)$")


def trace_figures(ws, mock_binary):
    """From Terraform's own trace log of `terraform plan` (N applied): per plugin
    process its lifetime, the time from its Close to its exit, and the first
    GetProviderSchema (from the call to Terraform's next line of its own).
    Terraform logs with millisecond resolution; `terraform plan` runs its
    plugin processes one after another, so each line belongs to the process
    that is running at that moment."""
    stand_in = start_stand_in(mock_binary, ws.root)
    env = {"KESTRELON_API_URL": stand_in.api_url}
    log = os.path.join(ws.root, "trace.log")
    try:
        ws.run("apply", "-auto-approve", env=env)
        if os.path.exists(log):
            os.remove(log)
        ws.run("plan", env=dict(env, TF_LOG="trace", TF_LOG_PATH=log))
        ws.run("destroy", "-auto-approve", env=env)
    finally:
        stand_in.stop()

    def seconds(stamp):
        h, m = int(stamp[11:13]), int(stamp[14:16])
        return h * 3600 + m * 60 + float(stamp[17:])

    procs, current = [], None
    with open(log, errors="replace") as f:
        for line in f:
            m = STAMP.match(line)
            if not m:
                continue
            t, text = seconds(m.group(1)), m.group(4)
            if "provider: plugin started:" in text and "terraform-provider-kestrelon" in text:
                current = {"start": t, "close": None, "schema": None, "schema_next": None, "exit": None,
                           "calls": 0}
                procs.append(current)
            elif current is None:
                continue
            elif "provider: plugin process exited:" in text:
                current["exit"] = t
                current = None
            else:
                # Terraform's next own line after the call ("No provider meta
                # schema returned", or its next call) comes once it has the reply.
                if (current["schema"] is not None and current["schema_next"] is None and
                        not text.startswith(("provider.stdio", "provider.terraform-provider-kestrelon"))):
                    current["schema_next"] = t
                if not text.startswith("GRPCProvider.v6: "):
                    continue
                call = text[len("GRPCProvider.v6: "):].split(":")[0].strip()
                if call == "GetProviderSchema" and current["schema"] is None:
                    current["schema"] = t
                elif call == "Close":
                    current["close"] = t
                elif call not in ("returning cached schema",):
                    current["calls"] += 1
    done = [p for p in procs if p["exit"] is not None and p["close"] is not None]
    schema_only = [p for p in done if p["calls"] == 0]
    out = {
        "processes": len(done),
        "close_to_exit_ms": statistics.median((p["exit"] - p["close"]) * 1000 for p in done) if done else None,
        "schema_only_lifetime_ms":
            statistics.median((p["exit"] - p["start"]) * 1000 for p in schema_only) if schema_only else None,
        "first_schema_ms": statistics.median((p["schema_next"] - p["schema"]) * 1000 for p in done
                                             if p["schema"] is not None and p["schema_next"] is not None)
        if any(p["schema"] is not None and p["schema_next"] is not None for p in done) else None,
    }
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("provider")
    ap.add_argument("mock")
    ap.add_argument("wrapper")
    ap.add_argument("--sizes", default="10,100,500")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--no-rss", action="store_true")
    ap.add_argument("--also", action="append", default=[], metavar="LABEL=BINARY",
                    help="a further provider binary that takes turns with the first")
    args = ap.parse_args()
    if shutil.which("terraform") is None:
        print("SKIP: terraform not on PATH")
        return 77
    sizes = [int(s) for s in args.sizes.split(",")]
    providers = [("kestrelon", args.provider)] + [tuple(a.split("=", 1)) if "=" in a else (os.path.basename(a), a)
                                                  for a in args.also]
    for _, binary in providers:
        evict_from_page_cache(binary)
    root = tempfile.mkdtemp(prefix="kestrelon-lifecycle-bench-")
    print("load average at start: %.1f %.1f %.1f" % os.getloadavg())
    rows = []
    try:
        for n in sizes:
            spaces = [(label, binary, Workspace(root, "%s-%d" % (label, n), kestrelon_config(n), binary))
                      for label, binary in providers]
            d = Workspace(root, "data-%d" % n, terraform_data_config(n), args.provider)
            times = {key: [] for key in [label for label, _, _ in spaces] + ["d"]}
            for r in range(args.rounds):
                # Taking turns, and rotating who goes first, spreads a busy moment over all.
                order = [(label, ws, True) for label, _, ws in spaces] + [("d", d, False)]
                order = order[r % len(order):] + order[:r % len(order)]
                for key, ws, stand_in in order:
                    times[key].append(one_round(ws, args.mock, stand_in))

            def med(key, phase):
                if phase == "apply+destroy":
                    return statistics.median(t["apply"] + t["destroy"] for t in times[key])
                return statistics.median(t[phase] for t in times[key])

            # Ratios per round (the sides ran in the same round), then their median.
            def ratio(key, phase):
                def one(t):
                    return t["apply"] + t["destroy"] if phase == "apply+destroy" else t[phase]
                return statistics.median(one(a) / one(b) for a, b in zip(times[key], times["d"]))

            for label, binary, k in spaces:
                print("\nN = %d, %s (%s), %d rounds, medians in seconds" % (n, label, binary, args.rounds))
                print("  %-14s %10s %14s %7s %6s" % ("", label, "terraform_data", "ratio", "goal"))
                for phase in ("apply", "plan", "destroy", "apply+destroy"):
                    goal = GOALS.get((n, phase))
                    print("  %-14s %10.3f %14.3f %7.2f %6s" % (phase, med(label, phase), med("d", phase),
                                                              ratio(label, phase), "%.1f" % goal if goal else ""))
                    rows.append((label, n, phase, ratio(label, phase), goal))
                if not args.no_rss:
                    for name, (hi, lo, count) in peak_rss(k, args.mock, args.wrapper, binary).items():
                        print("  peak RSS during %-7s largest %.1f MiB, smallest %.1f MiB (%d plugin processes)" %
                              (name, hi, lo, count))
                if n == 100:
                    t = trace_figures(k, args.mock)
                    fmt = lambda v: "n/a" if v is None else "%.0f ms" % v
                    print("  from Terraform's trace log of plan (%d plugin processes, ms resolution): "
                          "first GetProviderSchema to the next line %s, schema-only process start to exit %s, "
                          "Close to exit %s" % (t["processes"], fmt(t["first_schema_ms"]),
                                                fmt(t["schema_only_lifetime_ms"]), fmt(t["close_to_exit_ms"])))
                if n == 100 and shutil.which("strace"):
                    print("  TCP connects to the stand-in during destroy of 100: %d" % destroy_connects(k, args.mock))
        print("\nload average at end: %.1f %.1f %.1f" % os.getloadavg())
        for label, n, phase, got, goal in rows:
            if goal and got > goal:
                print("goal missed: %s N=%d %s ratio %.2f > %.1f" % (label, n, phase, got, goal))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
