"""Shared pieces of the end-to-end runs: the local platform stand-in, a
terraform workspace that uses the freshly built provider through
dev_overrides, and small checks that collect failures instead of stopping.

Only loopback traffic: the stand-in listens on 127.0.0.1 on a free port.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77  # CTest: skipped
TOKEN = "e2e-token-7d41c0a9f3b2"
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
RFC3339_SECONDS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"
HEADER = """terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {}
"""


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


def require_tools():
    if shutil.which("terraform") is None:
        # CI must run them: there a missing terraform fails the test.
        ci = bool(os.environ.get("CI"))
        print(("FAIL" if ci else "SKIP") + ": terraform CLI not found on PATH; the end-to-end run needs terraform 1.11.4")
        sys.exit(1 if ci else SKIP)


class MockAPI:
    """kestrelon-mock-api on a free loopback port."""

    def __init__(self, binary, root):
        self.url_file = os.path.join(root, "mock-url")
        self.log = open(os.path.join(root, "mock.log"), "w")
        self.proc = subprocess.Popen([binary, "--port", "0", "--token", TOKEN, "--url-file", self.url_file],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while not os.path.exists(self.url_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("kestrelon-mock-api did not start")
            time.sleep(0.05)
        with open(self.url_file) as f:
            self.api_url = f.read().strip()  # http://127.0.0.1:PORT/api
        self.root_url = self.api_url[: -len("/api")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()

    def _call(self, method, url, body=None, headers=None):
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                text = r.read().decode()
                return r.status, (json.loads(text) if text else None)
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            return e.code, (json.loads(text) if text else None)

    def control(self, method, what, body=None, query=""):
        return self._call(method, "%s/_control/%s%s" % (self.root_url, what, query), body)

    def api(self, method, path, body=None):
        """Calls the platform API itself, as another tool of the team would."""
        return self._call(method, self.api_url + path, body,
                          {"Authorization": "Bearer " + TOKEN, "X-Kestrelon-Api-Version": "2023-11-01"})

    def fault(self, **fault_args):
        status, _ = self.control("POST", "faults", fault_args)
        if status != 201:
            raise RuntimeError("fault not accepted: %r" % (fault_args,))

    def clear_faults(self):
        self.control("DELETE", "faults")

    def delete_behind_terraform(self, path):
        status, _ = self.control("POST", "delete-object", query="?path=" + urllib.request.quote(path, safe=""))
        return status

    def requests(self, method=None, path_regex=None):
        q = []
        if method:
            q.append("method=" + method)
        if path_regex:
            q.append("path_regex=" + urllib.request.quote(path_regex, safe=""))
        _, body = self.control("GET", "requests", query=("?" + "&".join(q)) if q else "")
        return body or []


class Result:
    def __init__(self, proc, log):
        self.rc = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.log = log
        self.messages = []
        for line in proc.stdout.splitlines():
            try:
                self.messages.append(json.loads(line))
            except ValueError:
                pass

    def diagnostics(self, severity="error"):
        return [m["diagnostic"] for m in self.messages
                if m.get("type") == "diagnostic" and m["diagnostic"].get("severity") == severity]

    def text(self):
        return "rc=%d\n%s\n%s" % (self.rc, self.stdout[-3000:], self.stderr[-3000:])


class Workspace:
    """A terraform working directory using the provider binary under test;
    `text`, when given, is written as its configuration."""

    def __init__(self, root, name, provider_dir, mock, text=None):
        self.root = root
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir)
        cli = os.path.join(root, "cli.tfrc")
        if not os.path.exists(cli):
            with open(cli, "w") as f:
                f.write('provider_installation {\n  dev_overrides {\n    "kestrelon/kestrelon" = "%s"\n  }\n'
                        '  direct {}\n}\n' % provider_dir)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "KESTRELON_"))}
        self.env.update({"TF_CLI_CONFIG_FILE": cli, "CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1",
                         "KESTRELON_API_URL": mock.api_url, "KESTRELON_API_TOKEN": TOKEN})
        self.count = 0
        if text is not None:
            self.write(text)

    def write(self, text):
        with open(os.path.join(self.dir, "main.tf"), "w") as f:
            f.write(HEADER + text)

    def tf(self, *args, env=None, log_level=None):
        self.count += 1
        log = os.path.join(self.root, "%s-%02d-%s.log" % (os.path.basename(self.dir), self.count, args[0]))
        e = dict(self.env)
        if log_level:
            e.update({"TF_LOG_PROVIDER": log_level, "TF_LOG_PATH": log})
        e.update(env or {})
        started = time.time()
        p = subprocess.run(["terraform", *args, "-no-color"], cwd=self.dir, env=e, capture_output=True, text=True,
                           timeout=240)
        print("  terraform %s -> %d (%.1fs)" % (" ".join(args), p.returncode, time.time() - started))
        return Result(p, log)

    # The usual commands, with machine-readable output where diagnostics matter.
    def apply(self, *extra, **kw):
        return self.tf("apply", "-auto-approve", "-json", *extra, **kw)

    def refresh(self):
        return self.tf("apply", "-refresh-only", "-auto-approve", "-json")

    def destroy(self):
        return self.tf("apply", "-destroy", "-auto-approve", "-json")

    def plan(self, *extra):
        return self.tf("plan", "-detailed-exitcode", "-json", *extra)

    def state(self):
        """Resource and data-source values by address, from `terraform show -json`."""
        p = self.tf("show", "-json")
        if p.rc != 0 or not p.stdout.strip():
            return {}
        doc = json.loads(p.stdout)
        out = {}
        for r in doc.get("values", {}).get("root_module", {}).get("resources", []):
            out[r["address"]] = r["values"]
        return out


def changes(result):
    """The planned actions per address of a `plan -json` run."""
    out = {}
    for m in result.messages:
        if m.get("type") == "planned_change":
            ch = m["change"]
            out[ch["resource"]["addr"]] = ch["action"]
    return out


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
    stand-in and a temp dir."""
    if len(sys.argv) != 3:
        print("usage: %s <terraform-provider-kestrelon> <kestrelon-mock-api>" % sys.argv[0])
        return 2
    require_tools()
    provider, mock_binary = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="kestrelon-e2e-")
    check = Checks()
    mock = MockAPI(mock_binary, root)
    try:
        for step in steps:
            step(check, mock, root, os.path.dirname(os.path.abspath(provider)))
    finally:
        mock.stop()
    rc = check.finish()
    if rc == 0 and not os.environ.get("KEEP_E2E"):
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("work files kept in " + root)
    return rc
