"""kestrelon-mock-api, the platform stand-in, on a free loopback port: start,
stop, its control API (faults, objects removed behind Terraform's back) and
its request log."""
import json
import os
import signal
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

TOKEN = "e2e-token-7d41c0a9f3b2"
API_VERSION = "2023-11-01"


class StandIn:
    """Starts `binary` with `--port 0 --url-file`, and `--token` unless the
    token is None (the stand-in then takes KESTRELON_API_TOKEN); `args` are
    further flags (TLS files, a team). Files go to `root` under `name`: the
    log `<name>.log`, the URL `<name>-url`. With `detach` the server outlives
    this process (a shell script's start and stop are two runs)."""

    def __init__(self, binary, root, token=TOKEN, args=(), name="mock", detach=False):
        self.token = token
        self.url_file = os.path.join(root, name + "-url")
        if os.path.exists(self.url_file):
            os.remove(self.url_file)
        self.log_path = os.path.join(root, name + ".log")
        cmd = [binary, "--port", "0", "--url-file", self.url_file]
        if token is not None:
            cmd += ["--token", token]
        with open(self.log_path, "a") as log:
            self.proc = subprocess.Popen(cmd + list(args), stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, start_new_session=detach)
        deadline = time.time() + 20
        while not os.path.exists(self.url_file):
            if self.proc.poll() is not None or time.time() > deadline:
                self.stop()
                with open(self.log_path, errors="replace") as f:
                    raise RuntimeError("kestrelon-mock-api did not start:\n" + f.read()[-2000:])
            time.sleep(0.01)
        with open(self.url_file) as f:
            self.api_url = f.read().strip()  # http(s)://127.0.0.1:PORT/api
        self.root_url = self.api_url[: -len("/api")]
        self.port = int(urllib.parse.urlsplit(self.api_url).port)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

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
                          {"Authorization": "Bearer " + (self.token or ""), "X-Kestrelon-Api-Version": API_VERSION})

    def fault(self, **fault_args):
        status, _ = self.control("POST", "faults", fault_args)
        if status != 201:
            raise RuntimeError("fault not accepted: %r" % (fault_args,))

    def clear_faults(self):
        self.control("DELETE", "faults")

    def delete_behind_terraform(self, path):
        status, _ = self.control("POST", "delete-object", query="?path=" + urllib.request.quote(path, safe=""))
        return status

    # The request log: every request the stand-in served, oldest first.
    def requests(self, method=None, path_regex=None):
        q = []
        if method:
            q.append("method=" + method)
        if path_regex:
            q.append("path_regex=" + urllib.request.quote(path_regex, safe=""))
        _, body = self.control("GET", "requests", query=("?" + "&".join(q)) if q else "")
        return body or []

    def writes(self, path_regex=None):
        """The requests that could change the platform: anything but GET."""
        return [r for r in self.requests(path_regex=path_regex) if r.get("method") != "GET"]

    def clear_requests(self):
        self.control("DELETE", "requests")


def stop_pid(pid, timeout=10):
    """Stops a stand-in started by another process (see `detach`)."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return True
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":  # exited, not yet reaped
                    return True
        except (OSError, IndexError):
            return True
        time.sleep(0.02)
    return False
