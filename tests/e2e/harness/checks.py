"""Checks that collect failures instead of stopping, the checks the suites
share, and `run`, the frame of a suite against one stand-in."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from .stand_in import StandIn
from .terraform import changes

SKIP = 77  # CTest: skipped
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
RFC3339_SECONDS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def __call__(self, cond, what, extra=""):
        if cond:
            self.passed += 1
            print("ok   " + what)
        else:
            self.failures.append(what)
            print("FAIL " + what + ("\n     " + str(extra).replace("\n", "\n     ") if extra else ""))
        sys.stdout.flush()
        return cond

    def finish(self):
        print("%d passed, %d failed" % (self.passed, len(self.failures)))
        for f in self.failures:
            print("  failed: " + f)
        return 1 if self.failures else 0


def require_tools(*tools):
    """Exits 77 (skipped) when terraform or one of `tools` is missing; in CI,
    which must run every suite, that fails instead."""
    missing = [t for t in ("terraform",) + tools if shutil.which(t) is None]
    if missing:
        ci = bool(os.environ.get("CI"))
        print(("FAIL" if ci else "SKIP") + ": %s not found on PATH; the end-to-end run needs terraform 1.11.4"
              % " and ".join(missing))
        sys.exit(1 if ci else SKIP)


def one_error(check, result, summary, detail_pattern, what):
    """The run failed with exactly one error diagnostic of this summary whose
    detail matches the pattern whole."""
    errs = result.diagnostics()
    ok = result.rc != 0 and len(errs) == 1 and errs[0].get("summary") == summary and \
        re.fullmatch(detail_pattern, errs[0].get("detail", ""), re.S) is not None
    return check(ok, what, json.dumps(errs, indent=1) if errs else result.text())


def no_crash(check, result, what):
    text = result.stdout + result.stderr
    bad = [s for s in ("panic", "Plugin did not respond", "plugin exited", "Provider produced", "SIGSEGV",
                       "terminate called") if s in text]
    return check(not bad, what + ": no crash or protocol error", ", ".join(bad))


def trace_log(result):
    """The log file of a run started with log_level."""
    with open(result.log) as f:
        return f.read()


def no_changes(check, ws, what):
    """A plan that proposes nothing."""
    p = ws.plan()
    return check(p.rc == 0, what, p.text())


def plans(check, ws, addr, action, what):
    """A plan that proposes `action` (create, update, replace ...) for `addr`."""
    p = ws.plan()
    check(p.rc == 2 and changes(p).get(addr) == action, what, json.dumps(changes(p)))
    return p


def refresh_changes_nothing(check, ws):
    """Right after a create: no changes, a refresh-only apply, still none."""
    no_changes(check, ws, "plan right after create shows no changes")
    r = ws.refresh()
    check(r.rc == 0, "refresh-only apply", r.text())
    no_changes(check, ws, "plan after a refresh shows no changes")


def recreate(check, ws):
    """Applies a plan that creates again what the platform lost."""
    r = ws.apply()
    check(r.rc == 0 and ws.plan().rc == 0, "re-created, then no changes", r.text())


def destroyed(check, ws, what):
    r = ws.destroy()
    return check(r.rc == 0 and ws.state() == {}, what, r.text())


def create_cleanly(check, ws):
    """Applies without faults; the state after it, or None when it failed."""
    r = ws.apply()
    return ws.state() if check(r.rc == 0, "create without faults", r.text()) else None


def each_fault(check, mock, ws, kind, method, path_regex, cases, run, state, state_what):
    """Answers `method` on `path_regex` with each fault of `cases` in turn
    ((stand-in fault, summary, detail pattern) rows): `run` must fail with that
    one error and no crash, and the state must still be `state`."""
    for fault_args, summary, detail in cases:
        mock.fault(method=method, path_regex=path_regex, **fault_args)
        r = run()
        one_error(check, r, summary, detail, "%s fault %s" % (kind, json.dumps(fault_args)))
        no_crash(check, r, "%s fault" % kind)
        check(ws.state() == state, state_what)
        mock.clear_faults()


def self_signed_pem(root, cn):
    """A throwaway certificate for attestor roots (the stand-in checks that the
    text holds PEM certificates)."""
    key, cert = os.path.join(root, cn + ".key"), os.path.join(root, cn + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=" + cn, "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=30)
    with open(cert) as f:
        return f.read()


def run(*steps):
    """Runs each step(check, mock, root, provider_dir) in turn with one
    stand-in and a temp dir; argv is <terraform-provider-kestrelon>
    <kestrelon-mock-api>. Work files stay on failure or with KEEP_E2E set."""
    if len(sys.argv) != 3:
        print("usage: %s <terraform-provider-kestrelon> <kestrelon-mock-api>" % sys.argv[0])
        return 2
    require_tools()
    provider, mock_binary = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="kestrelon-e2e-")
    check = Checks()
    mock = StandIn(mock_binary, root)
    try:
        for step in steps:
            step(check, mock, root, os.path.dirname(os.path.abspath(provider)))
    finally:
        mock.stop()
    return finish(check, root)


def finish(check, root):
    """The closing count; the work files go unless something failed or
    KEEP_E2E is set."""
    rc = check.finish()
    if rc == 0 and not os.environ.get("KEEP_E2E"):
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("work files kept in " + root)
    return rc
