#!/usr/bin/env python3
"""End-to-end run of the real terraform CLI against our plugin server.

usage: e2e_test.py <dir with terraform-provider-tftest> [<terraform-provider-kestrelon>]

Exits 77 (CTest: skipped) when terraform is not installed, and fails then when CI is set.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

COOKIE = ("TF_PLUGIN_MAGIC_COOKIE",
          "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")
PLUGIN_MESSAGE = ("This binary is a plugin. These are not meant to be executed directly.\n"
                  "Please execute the program that consumes these plugins, which will\n"
                  "load any plugins automatically\n")
HOME_MESSAGE = "Error obtaining home directory, please define environment variable HOME.\n"
FORBIDDEN_IN_LOG = ["failed to exit gracefully", "unexpected data", "Provider produced",
                    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"]  # sanitizer builds

check = harness.Checks()


class Workspace(harness.Workspace):
    """The test provider's workspace, with its store file and terraform's
    debug log for every command."""

    def __init__(self, root, providers_dir):
        self.store = os.path.join(root, "store.json")
        super().__init__(root, "ws", overrides={"kestrelon/tftest": providers_dir}, header=HEADER,
                         env={"TFTEST_STORE": self.store, "TF_LOG": "debug"}, timeout=300)
        self.outputs = []

    def tf(self, *args, env=None):
        r = super().tf(*args, env=env)
        self.outputs.append(r.output())
        return r

    def objects(self, collection="items"):
        if not os.path.exists(self.store):
            return {}
        with open(self.store) as f:
            return json.load(f).get(collection, {})

    def edit_store(self, fn):
        with open(self.store) as f:
            doc = json.load(f)
        fn(doc)
        with open(self.store, "w") as f:
            json.dump(doc, f)


HEADER = """
terraform {
  required_providers {
    tftest = { source = "kestrelon/tftest" }
  }
}
provider "tftest" {
  note = "e2e"
}
"""

BASE = """
resource "tftest_item" "a" {
  name        = "%(name)s"
  description = "%(description)s"
  secret      = "s3cret"
  labels      = ["x", "y"]
  settings    = { mode = "manual", level = 3 }
}
resource "tftest_item" "b" {
  name = "beta"
}
resource "tftest_tag" "t" {
  key   = "env"
  value = "dev"
  owner = { name = "ops" }
}
data "tftest_item" "a" {
  id = tftest_item.a.id
}
output "a_labels" {
  value = data.tftest_item.a.labels
}
"""


def full(p):
    return p.stdout + p.stderr


def lifecycle(ws):
    ws.write(BASE % {"name": "alpha", "description": "first"})
    # Only the provider logger, at trace: our lines must get through on their own.
    p = ws.tf("apply", "-auto-approve", env={"TF_LOG": "", "TF_LOG_PROVIDER": "trace"})
    check(p.rc == 0, "apply creates everything", full(p))
    items = ws.objects()
    check(len(items) == 2 and len(ws.objects("tags")) == 1, "store holds two items and one tag", json.dumps(items))
    b = next((o for o in items.values() if o.get("name") == "beta"), {})
    check(b.get("settings") == {"level": None, "mode": "auto", "token": None} and b.get("enabled") is False
          and b.get("labels") == [] and b.get("ready") is True,
          "computed values, default and use-state-for-unknown objects filled on create", json.dumps(b))
    check('"x"' in p.stdout and '"y"' in p.stdout, "data source output shows the labels", p.stdout)

    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 0 and "No changes." in p.stdout, "plan after apply shows no changes", full(p))

    ws.write(BASE % {"name": "alpha2", "description": "first"})
    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 2 and "tftest_item.a must be replaced" in p.stdout
          and "forces replacement" in p.stdout, "changing a requires-replace attribute plans a replacement", full(p))
    old_ids = set(ws.objects())
    p = ws.tf("apply", "-auto-approve")
    check(p.rc == 0 and "1 added, 0 changed, 1 destroyed" in p.stdout, "replacement applies", full(p))
    check(len(set(ws.objects()) - old_ids) == 1, "replacement created a new object")

    ws.write(BASE % {"name": "alpha2", "description": "second"})
    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 2 and "tftest_item.a will be updated in-place" in p.stdout,
          "changing a plain attribute plans an in-place update", full(p))
    p = ws.tf("apply", "-auto-approve")
    check(p.rc == 0 and "0 added, 1 changed, 0 destroyed" in p.stdout, "update applies", full(p))
    a = next((o for o in ws.objects().values() if o.get("name") == "alpha2"), {})
    check(a.get("description") == "second" and a.get("revision") == 2, "update stored, revision counted",
          json.dumps(a))
    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 0, "plan after update shows no changes", full(p))

    # An object that exists only in the store, imported through an import block.
    ws.edit_store(lambda d: d["items"].update({"imported-1": {
        "id": "imported-1", "name": "imp", "description": None, "secret": None, "labels": ["k"],
        "enabled": True, "ready": True, "revision": 7, "settings": {"mode": "auto", "level": None, "token": None}}}))
    imported = ('resource "tftest_item" "imp" {\n  name = "imp"\n  enabled = true\n  labels = ["k"]\n}\n'
                'import {\n  to = tftest_item.imp\n  id = "imported-1"\n}\n')
    ws.write(BASE % {"name": "alpha2", "description": "second"} + imported)
    p = ws.tf("apply", "-auto-approve")
    check(p.rc == 0 and "1 imported, 0 added, 0 changed, 0 destroyed" in p.stdout,
          "an import block imports the object unchanged", full(p))
    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 0, "plan after import shows no changes", full(p))

    # Deleted behind Terraform's back: planned for creation again.
    def drop_beta(d):
        for k in [k for k, v in d["items"].items() if v["name"] == "beta"]:
            del d["items"][k]
    ws.edit_store(drop_beta)
    p = ws.tf("plan", "-detailed-exitcode")
    check(p.rc == 2 and "tftest_item.b will be created" in p.stdout,
          "an object deleted outside Terraform is planned for creation", full(p))

    schema_checks(ws)

    p = ws.tf("destroy", "-auto-approve")
    check(p.rc == 0 and "Destroy complete!" in p.stdout, "destroy succeeds", full(p))
    check(ws.objects() == {} and ws.objects("tags") == {}, "destroy removed every object",
          json.dumps(ws.objects()))


def attr(name, type_=None, kind="markdown", description=None, **flags):
    a = {"description_kind": kind}
    if type_ is not None:
        a["type"] = type_
    if description is not None:
        a["description"] = description
    a.update(flags)
    return name, a


def schema_checks(ws):
    p = ws.tf("providers", "schema", "-json")
    if not check(p.rc == 0, "providers schema -json", full(p)):
        return
    doc = json.loads(p.stdout)["provider_schemas"].get("registry.terraform.io/kestrelon/tftest", {})
    item = doc.get("resource_schemas", {}).get("tftest_item", {})
    want_attrs = dict([
        attr("id", "string", description="Identifier of the item.", computed=True),
        attr("name", "string", description="Name; changing it replaces the item.", required=True),
        attr("description", "string", kind="plain", description="Free text, plain.", optional=True),
        attr("secret", "string", description="A `secret` value.", optional=True, sensitive=True),
        attr("labels", ["set", "string"], description="Labels.", optional=True, computed=True),
        attr("enabled", "bool", description="Enabled; false by default.", optional=True, computed=True),
        attr("ready", "bool", description="Set by the store.", computed=True),
        attr("revision", "number", description="Counts the writes.", computed=True),
        attr("settings", description="Settings; the store fills them in when left out.", optional=True,
             computed=True, nested_type={"nesting_mode": "single", "attributes": dict([
                 attr("mode", "string", description="Mode.", optional=True, computed=True),
                 attr("level", "number", description="Level.", optional=True),
                 attr("token", "string", description="Token.", optional=True, sensitive=True)])}),
    ])
    got_attrs = item.get("block", {}).get("attributes", {})
    for name in sorted(set(want_attrs) | set(got_attrs)):
        check(got_attrs.get(name) == want_attrs.get(name), "schema of tftest_item.%s" % name,
              "got  %s\nwant %s" % (json.dumps(got_attrs.get(name)), json.dumps(want_attrs.get(name))))
    check(item.get("version") == 1 and item["block"].get("description") == "An item kept in the **test store**."
          and item["block"].get("description_kind") == "markdown", "resource schema version and description",
          json.dumps({k: v for k, v in item.items() if k != "block"}))
    data = doc.get("data_source_schemas", {}).get("tftest_item", {})
    check(data.get("version") == 0 and data.get("block", {}).get("description") == "Reads an item."
          and data["block"].get("description_kind") == "plain"
          and data["block"]["attributes"]["labels"] == {"type": ["set", "string"], "description_kind": "plain",
                                                        "computed": True},
          "data source schema", json.dumps(data))
    tag = doc.get("resource_schemas", {}).get("tftest_tag", {}).get("block", {}).get("attributes", {})
    check(tag.get("owner") == {"nested_type": {"nesting_mode": "single", "attributes": {
        "name": {"type": "string", "description_kind": "plain", "required": True},
        "email": {"type": "string", "description_kind": "plain", "optional": True}}},
        "description_kind": "plain", "optional": True}, "schema of tftest_tag.owner", json.dumps(tag.get("owner")))
    prov = doc.get("provider", {})
    check(prov.get("block", {}).get("attributes", {}).get("note") == {
        "type": "string", "description": "Ignored; exercises configuration.", "description_kind": "markdown",
        "optional": True}, "provider schema", json.dumps(prov))


def log_checks(ws):
    text = ""
    for path in ws.logs:
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                text += f.read()
    text += "\n".join(ws.outputs)
    for bad in FORBIDDEN_IN_LOG:
        lines = [l for l in text.splitlines() if bad in l][:3]
        check(not lines, "no %r in Terraform's log or output" % bad, "\n".join(lines))
    with open(ws.logs[0], errors="replace") as f:
        first = f.read()
    created = [l for l in first.splitlines() if "tftest created object" in l]
    check(created and all("[TRACE] provider.terraform-provider-tftest: tftest created object:" in l
                          and "@module=tftest" in l and "tf_rpc=ApplyResourceChange" in l for l in created),
          "our trace lines reach Terraform's log with TF_LOG_PROVIDER=trace, with the RPC fields",
          "\n".join(created[:2]) or first[-2000:])
    check(re.search(r"provider\.terraform-provider-tftest: plugin server started:", text),
          "the plugin server's start line reaches Terraform's log")


def leftover_plugins(binary, store):
    """Processes still running the binary for this run's store (other tests
    may run the same binary at the same time)."""
    found = []
    marker = ("TFTEST_STORE=" + store).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) != binary:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


def run(cmd, env, timeout=20):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)


def entry_checks(binary, label):
    """What a user starting the binary by hand sees."""
    env = {k: v for k, v in os.environ.items() if k != COOKIE[0]}
    p = run([binary], env)
    check(p.returncode == 1 and p.stderr == PLUGIN_MESSAGE and p.stdout == "",
          "%s: without the magic cookie prints the plugin message and exits 1" % label, repr(p.stderr))

    cases = [  # args, exit status, stderr must contain
        (["-h"], 0, "Usage of "),
        (["-help"], 0, "  -debug\n"),
        (["-bogus"], 2, "flag provided but not defined: -bogus\nUsage of "),
        (["-debug=maybe"], 2, 'invalid boolean value "maybe" for -debug: parse error'),
    ]
    for args, status, text in cases:
        p = run([binary, *args], env)
        check(p.returncode == status and text in p.stderr, "%s %s exits %d" % (label, " ".join(args), status),
              "%d %r" % (p.returncode, p.stderr))

    unprivileged = ["setpriv", "--reuid", "54321", "--regid", "54321", "--clear-groups"]
    # The account must be able to load the binary at all: a build tree (or a
    # root directory) that only root may enter makes the check meaningless.
    can_run = (shutil.which("setpriv") and os.geteuid() == 0 and
               run(unprivileged + [binary], dict(env, HOME="/nonexistent")).returncode == 1)
    if can_run:
        homeless = dict(env, HOME="")
        for args in ([], ["-debug"], ["-h"]):
            p = run(["setpriv", "--reuid", "54321", "--regid", "54321", "--clear-groups", binary, *args], homeless)
            check(p.returncode == 1 and p.stderr == HOME_MESSAGE,
                  "%s %s without any home directory exits 1 with the message" % (label, " ".join(args)),
                  "%d %r" % (p.returncode, p.stderr))
    else:
        print("SKIP home-directory checks: need root, setpriv and a binary that another account can run")


def debug_check(binary, label, source, workdir, config, extra_env=None):
    """-debug prints a reattach value with which terraform plan attaches."""
    env = dict(os.environ, **(extra_env or {}))
    proc = subprocess.Popen([binary, "-debug"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        reattach = None
        deadline = time.time() + 10
        while time.time() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            m = re.match(r"\tTF_REATTACH_PROVIDERS='(.*)'$", line.rstrip("\n"))
            if m:
                reattach = m.group(1)
                break
        if not check(reattach is not None, "%s -debug prints TF_REATTACH_PROVIDERS" % label):
            return
        value = json.loads(reattach)
        entry = value.get(source, {})
        check(entry.get("Test") is True and entry.get("Pid") == proc.pid and entry.get("ProtocolVersion") == 6,
              "%s reattach value names this process, protocol 6, Test true" % label, reattach)
        os.makedirs(workdir)
        with open(os.path.join(workdir, "main.tf"), "w") as f:
            f.write(config)
        tf_env = harness.terraform_env(None, {"TF_REATTACH_PROVIDERS": reattach}, base=env)
        for attempt in (1, 2):  # the same process serves several commands
            p = subprocess.run(["terraform", "plan", "-no-color"], cwd=workdir, env=tf_env, capture_output=True,
                               text=True, timeout=120)
            check(p.returncode == 0 and proc.poll() is None,
                  "%s: terraform plan #%d attaches to the debug process" % (label, attempt), full(p))
        proc.send_signal(signal.SIGINT)
        check(proc.wait(timeout=10) == 0, "%s debug process ends with status 0 on SIGINT" % label)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    harness.require_tools()
    providers_dir = os.path.abspath(sys.argv[1])
    real = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
    testprovider = os.path.join(providers_dir, "terraform-provider-tftest")
    root = tempfile.mkdtemp(prefix="tftest-e2e-")
    try:
        ws = Workspace(root, providers_dir)
        lifecycle(ws)
        log_checks(ws)
        time.sleep(0.5)
        check(not leftover_plugins(testprovider, ws.store), "no plugin process outlives terraform",
              str(leftover_plugins(testprovider, ws.store)))

        entry_checks(testprovider, "tftest")
        debug_check(testprovider, "tftest", "registry.terraform.io/kestrelon/tftest", os.path.join(root, "dbg"),
                    HEADER + 'resource "tftest_tag" "t" {\n  key = "k"\n  value = "v"\n}\n',
                    {"TFTEST_STORE": os.path.join(root, "dbg-store.json")})
        if real and os.path.exists(real):
            entry_checks(real, "kestrelon")
            debug_check(real, "kestrelon", "registry.terraform.io/kestrelon/kestrelon", os.path.join(root, "dbg2"),
                        'terraform {\n  required_providers {\n    kestrelon = { source = "kestrelon/kestrelon" }\n'
                        '  }\n}\nprovider "kestrelon" {}\n',
                        {"KESTRELON_API_TOKEN": "e2e-token", "KESTRELON_API_URL": "http://127.0.0.1:9"})
        else:
            print("skip checks of terraform-provider-kestrelon: binary not built")
    except BaseException:
        print("work files kept in " + root)
        raise
    return harness.finish(check, root)


if __name__ == "__main__":
    sys.exit(main())
