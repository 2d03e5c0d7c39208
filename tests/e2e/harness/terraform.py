"""Terraform working directories that use freshly built providers through
dev_overrides, in an environment cleared of the caller's TF_* and
KESTRELON_* settings."""
import json
import os
import subprocess
import time

HEADER = """terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {}
"""
PROVIDER_SOURCE = "kestrelon/kestrelon"


def write_cli_config(path, dev_overrides=None, mirror=None):
    """A CLI configuration that takes each source of `dev_overrides` ({source:
    directory}) from its directory and everything else from `mirror` (a
    filesystem mirror) or, without one, the usual installation."""
    lines = ["provider_installation {"]
    if dev_overrides:
        lines.append("  dev_overrides {")
        lines += ['    "%s" = "%s"' % (src, os.path.abspath(d)) for src, d in sorted(dev_overrides.items())]
        lines.append("  }")
    if mirror:
        lines += ["  filesystem_mirror {", '    path = "%s"' % os.path.abspath(mirror), "  }"]
    else:
        lines.append("  direct {}")
    lines.append("}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def terraform_env(cli_config, extra=None, base=None):
    """The environment for terraform with this CLI configuration (None: the
    default one): the caller's (or `base`) without TF_* and KESTRELON_*
    variables, no update checks, no hints to type the next command. `extra`
    is applied last; a None value removes the variable."""
    env = {k: v for k, v in (os.environ if base is None else base).items()
           if not k.startswith(("TF_", "KESTRELON_"))}
    env.update({"CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1"})
    if cli_config:
        env["TF_CLI_CONFIG_FILE"] = cli_config
    return apply_env(env, extra)


def apply_env(env, extra):
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


class Result:
    """One terraform command: exit status, output, the machine-readable
    messages of a -json run, the log file and the wall time."""

    def __init__(self, proc, log, seconds):
        self.rc = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.log = log
        self.seconds = seconds
        self.messages = []
        for line in proc.stdout.splitlines():
            try:
                self.messages.append(json.loads(line))
            except ValueError:
                pass

    def diagnostics(self, severity="error"):
        return [m["diagnostic"] for m in self.messages
                if m.get("type") == "diagnostic" and m["diagnostic"].get("severity") == severity]

    def output(self):
        return self.stdout + self.stderr

    def text(self):
        return "rc=%d\n%s\n%s" % (self.rc, self.stdout[-3000:], self.stderr[-3000:])


class Workspace:
    """A terraform working directory `root/name`. The provider comes from
    `provider_dir` (or the `overrides`, {source: directory}); with a stand-in
    (`mock`) the provider is pointed at it with its token. `text`, when given,
    is written as the configuration after `header`."""

    def __init__(self, root, name, provider_dir=None, mock=None, text=None, overrides=None, header=HEADER,
                 env=None, timeout=240, quiet=False):
        self.root = root
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir)
        self.header = header
        self.timeout = timeout
        self.quiet = quiet
        self.overrides = dict(overrides or {PROVIDER_SOURCE: provider_dir})
        self.cli_config = os.path.join(root, name + ".tfrc")
        write_cli_config(self.cli_config, self.overrides)
        self.env = terraform_env(self.cli_config)
        if mock is not None:
            self.env["KESTRELON_API_URL"] = mock.api_url
            if mock.token:
                self.env["KESTRELON_API_TOKEN"] = mock.token
        apply_env(self.env, env)
        self.count = 0
        self.logs = []
        if text is not None:
            self.write(text)

    def write(self, text, name="main.tf"):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(self.header + text)

    def tf(self, *args, env=None, log_level=None, prefix=()):
        """Runs `terraform args... -no-color`, under the command `prefix` when
        given (strace, a timer). With `log_level` the provider's log
        (TF_LOG_PROVIDER) goes to the result's log file; so does terraform's
        own when the environment sets TF_LOG."""
        self.count += 1
        log = os.path.join(self.root, "%s-%02d-%s.log" % (os.path.basename(self.dir), self.count, args[0]))
        self.logs.append(log)
        e = dict(self.env)
        if log_level:
            e["TF_LOG_PROVIDER"] = log_level
        apply_env(e, env)
        if e.get("TF_LOG") or e.get("TF_LOG_PROVIDER") or e.get("TF_LOG_CORE"):
            e.setdefault("TF_LOG_PATH", log)
        started = time.perf_counter()
        p = subprocess.run([*prefix, "terraform", *args, "-no-color"], cwd=self.dir, env=e, capture_output=True,
                           text=True, timeout=self.timeout)
        took = time.perf_counter() - started
        if not self.quiet:
            print("  terraform %s -> %d (%.1fs)" % (" ".join(args), p.returncode, took), flush=True)
        return Result(p, log, took)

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

    def remove_state(self):
        for f in ("terraform.tfstate", "terraform.tfstate.backup"):
            if os.path.exists(os.path.join(self.dir, f)):
                os.remove(os.path.join(self.dir, f))


def changes(result):
    """The planned actions per address of a `plan -json` run."""
    out = {}
    for m in result.messages:
        if m.get("type") == "planned_change":
            ch = m["change"]
            out[ch["resource"]["addr"]] = ch["action"]
    return out
