#!/usr/bin/env python3
"""Ctrl-C through the real terraform CLI while every read of the platform
stalls: each command stops within seconds, not when the reads end.

A terminal sends SIGINT to the whole foreground process group, the provider
included; the run here does the same. Every stalled read is held 30 s by the
stand-in, so a command that waits for them is told from one that stops.

usage: interrupt_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Workspace, run

STALL_MS = 30000
LIMIT_S = 10  # far below the stall: the command did not wait for the reads

CONFIG = "".join('resource "kestrelon_collection" "c%d" {\n  slug = "stall-%d"\n}\n' % (i, i) for i in range(3))


def interrupted(ws, mock, args, path_regex, method, marker):
    """Runs terraform with `args` while `method` requests on `path_regex`
    stall, sends SIGINT to terraform's process group once its output shows
    `marker` (the stalled step began), and returns (seconds from SIGINT to
    exit, output)."""
    mock.fault(method=method, path_regex=path_regex, delay_ms=STALL_MS, count=-1)
    p = subprocess.Popen(["terraform", *args, "-no-color"], cwd=ws.dir, env=ws.env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, start_new_session=True)
    lines = []
    seen = threading.Event()

    def read():
        for line in p.stdout:
            lines.append(line)
            if marker in line:
                seen.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        seen.wait(timeout=60)
        time.sleep(1)  # the other requests of the walk are on their way too
        started = time.time()
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGINT)
        try:
            p.wait(timeout=STALL_MS / 1000 + 30)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        took = time.time() - started
        reader.join(timeout=10)
        return took, "".join(lines)
    finally:
        mock.clear_faults()


def ctrl_c(check, mock, root, provider_dir):
    ws = Workspace(root, "interrupt", provider_dir, mock, CONFIG)
    r = ws.apply()
    if not check(r.rc == 0, "three collections created", r.text()):
        return
    reads = "^/api/collections/stall-"
    refreshing = "Refreshing state..."
    cases = [
        ("plan", ["plan"], reads, "GET", refreshing),
        ("apply, while it refreshes", ["apply", "-auto-approve"], reads, "GET", refreshing),
        ("destroy, while it refreshes", ["destroy", "-auto-approve"], reads, "GET", refreshing),
        ("apply -refresh=false, while it creates", ["apply", "-auto-approve", "-refresh=false"],
         "^/api/collections$", "POST", "Creating..."),
    ]
    for what, args, path_regex, method, marker in cases:
        if method == "POST":
            ws.write(CONFIG + 'resource "kestrelon_collection" "new" {\n  slug = "stall-new"\n}\n')
        took, out = interrupted(ws, mock, args, path_regex, method, marker)
        check(took < LIMIT_S and "Interrupt received" in out,
              "Ctrl-C during %s: terraform exits %.1fs after it (within %ds)" % (what, took, LIMIT_S), out[-2000:])
        check("panic" not in out and "Plugin did not respond" not in out, "Ctrl-C during %s: no crash" % what,
              out[-2000:])
    ws.write(CONFIG)
    # The stand-in still sleeps through the stalled requests of the last
    # case; the clean-up waits for nothing of theirs.
    r = ws.apply()
    check(r.rc == 0, "afterwards, an apply without faults converges", r.text())
    r = ws.destroy()
    check(r.rc == 0 and ws.state() == {}, "and destroy empties the state", r.text())


if __name__ == "__main__":
    sys.exit(run(ctrl_c))
