#!/usr/bin/env python3
"""Load with faults: `terraform apply` and `destroy` of many mixed resources
at -parallelism=50 while the stand-in answers 5% of API requests with a 500
and drops 1% of them after acting (a lost reply). Every failure must be one
of the provider's diagnostics, the state must hold exactly what the platform
holds (apart from objects whose create reply was lost, which Terraform can
never learn of without retries), a second apply without faults converges,
and no plugin process grows past 40 MB.

LOAD_RESOURCES sets the size (default 100; `make load` runs 300), LOAD_SEED
the fault generator's seed."""
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import HEADER, Workspace, no_crash, run, self_signed_pem  # noqa: E402

N = int(os.environ.get("LOAD_RESOURCES", "100"))
SEED = int(os.environ.get("LOAD_SEED", "20261225"))
RSS_LIMIT_KB = 40 * 1024
SUMMARIES = {"Kestrelon API Response Error", "Kestrelon API Client Error"}


def config(n):
    """Collections with instances spread over them, attestation authorities,
    a few authorities with provisioners and webhooks, and device collections
    with workloads in them."""
    n_auth = max(1, n // 30)
    n_att = max(1, n // 10)
    n_dev = max(1, n // 25)
    n_work = max(1, n // 10)
    n_prov = 2 * n_auth
    n_hook = n_prov
    n_inst = n // 4
    n_coll = n - n_auth - n_att - n_inst - n_dev - n_work - n_prov - n_hook
    parts = ['locals {\n  roots = file("${path.module}/roots.pem")\n}\n']
    for i in range(n_coll):
        parts.append('resource "kestrelon_collection" "c%d" {\n  slug = "load-%d"\n  display_name = "Load %d"\n}\n'
                     % (i, i, i))
    for i in range(n_inst):
        parts.append('resource "kestrelon_collection_instance" "i%d" {\n'
                     '  collection_slug = kestrelon_collection.c%d.slug\n  id = "inst-%d"\n'
                     '  data = jsonencode({n = %d, tags = ["a", "b"]})\n}\n' % (i, i % n_coll, i, i))
    for i in range(n_att):
        parts.append('resource "kestrelon_attestation_authority" "a%d" {\n  name = "load-att-%d"\n'
                     '  attestor_roots = local.roots\n}\n' % (i, i))
    for i in range(n_auth):
        parts.append('resource "kestrelon_authority" "ca%d" {\n  name = "load-ca-%d"\n  type = "devops"\n'
                     '  subdomain = "load-ca-%d"\n  admin_emails = ["ops@example.com"]\n}\n' % (i, i, i))
    for i in range(n_dev):
        parts.append('resource "kestrelon_device_collection" "d%d" {\n  slug = "load-dev-%d"\n'
                     '  display_name = "Load devices %d"\n  device_type = "aws-vm"\n  admin_emails = ["ops@example.com"]\n'
                     '  aws_vm = { accounts = ["1234567890%02d"] }\n}\n' % (i, i, i, i % 100))
    for i in range(n_work):
        parts.append('resource "kestrelon_workload" "w%d" {\n'
                     '  device_collection_slug = kestrelon_device_collection.d%d.slug\n'
                     '  slug = "load-work-%d"\n  workload_type = "generic"\n  display_name = "Load workload %d"\n'
                     '  admin_emails = ["ops@example.com"]\n  certificate_info = { type = "X509" }\n'
                     '  key_info = { type = "DEFAULT", format = "DEFAULT" }\n'
                     '  certificate_data = { common_name = { static = "w%d.example.com" } }\n}\n'
                     % (i, i % n_dev, i, i, i))
    for i in range(n_prov):
        parts.append('resource "kestrelon_provisioner" "p%d" {\n  authority_id = kestrelon_authority.ca%d.id\n'
                     '  name = "load-acme-%d"\n  type = "ACME"\n  acme = { challenges = ["http-01"], require_eab = true }\n}\n'
                     % (i, i % n_auth, i))
        parts.append('resource "kestrelon_provisioner_webhook" "h%d" {\n'
                     '  authority_id = kestrelon_provisioner.p%d.authority_id\n'
                     '  provisioner_id = kestrelon_provisioner.p%d.id\n  name = "load-hook-%d"\n'
                     '  kind = "ENRICHING"\n  cert_type = "X509"\n  server_type = "EXTERNAL"\n'
                     '  url = "https://hooks.example.com/%d"\n  bearer_token = "token-%d"\n}\n'
                     % (i, i, i, i, i, i))
    return "".join(parts), n_coll + n_inst + n_att + n_auth + n_dev + n_work + n_prov + n_hook


def platform_objects(mock):
    _, dump = mock.control("GET", "objects")
    out = set()
    for c in dump["collections"]:
        out.add(("collection", c["slug"]))
    for i in dump["collectionInstances"]:
        out.add(("instance", i["collectionSlug"] + "/" + i["id"]))
    for a in dump["attestationAuthorities"]:
        out.add(("attestation", a["id"]))
    for a in dump["authorities"]:
        out.add(("authority", a["id"]))
    for p in dump["provisioners"]:
        out.add(("provisioner", p["authorityID"] + "/" + p["id"]))
    for w in dump["webhooks"]:
        out.add(("webhook", "/".join([w["authorityID"], w["provisionerID"], w["id"]])))
    for d in dump["deviceCollections"]:
        out.add(("devices", d["slug"]))
    for w in dump["workloads"]:
        out.add(("workload", w["deviceCollectionSlug"] + "/" + w["slug"]))
    return out


def state_objects(ws):
    out = set()
    for addr, v in ws.state().items():
        kind = addr.split(".")[0]
        if kind == "kestrelon_collection":
            out.add(("collection", v["slug"]))
        elif kind == "kestrelon_collection_instance":
            out.add(("instance", v["collection_slug"] + "/" + v["id"]))
        elif kind == "kestrelon_attestation_authority":
            out.add(("attestation", v["id"]))
        elif kind == "kestrelon_authority":
            out.add(("authority", v["id"]))
        elif kind == "kestrelon_provisioner":
            out.add(("provisioner", v["authority_id"] + "/" + v["id"]))
        elif kind == "kestrelon_provisioner_webhook":
            out.add(("webhook", "/".join([v["authority_id"], v["provisioner_id"], v["id"]])))
        elif kind == "kestrelon_device_collection":
            out.add(("devices", v["slug"]))
        elif kind == "kestrelon_workload":
            out.add(("workload", v["device_collection_slug"] + "/" + v["slug"]))
    return out


class PeakRSS:
    """Samples the peak RSS (VmHWM) of the plugin processes that one terraform
    process starts, by parent PID, so other tests' plugins do not count."""

    def __init__(self, provider_name):
        self.name = provider_name
        self.peak_kb = 0
        self.parent = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            parent = self.parent
            if parent:
                for pid in os.listdir("/proc"):
                    if not pid.isdigit():
                        continue
                    try:
                        with open("/proc/%s/status" % pid) as f:
                            status = f.read()
                    except OSError:
                        continue
                    if "\nPPid:\t%d\n" % parent not in status or not status.startswith("Name:\t" + self.name[:15]):
                        continue
                    m = re.search(r"VmHWM:\s+(\d+) kB", status)
                    if m:
                        self.peak_kb = max(self.peak_kb, int(m.group(1)))
            time.sleep(0.02)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()


def terraform(ws, rss, *args):
    """Runs terraform with machine-readable output, sampling its plugins' RSS."""
    env = dict(ws.env)
    started = time.time()
    p = subprocess.Popen(["terraform", *args, "-no-color", "-json"], cwd=ws.dir, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rss.parent = p.pid
    out, err = p.communicate(timeout=900)
    rss.parent = None
    print("  terraform %s -> %d (%.1fs)" % (" ".join(args), p.returncode, time.time() - started))
    diags = []
    for line in out.splitlines():
        try:
            m = json.loads(line)
        except ValueError:
            continue
        if m.get("type") == "diagnostic" and m["diagnostic"].get("severity") == "error":
            diags.append(m["diagnostic"])
    return p.returncode, diags, out, err


def diagnostics_are_ours(check, diags, what):
    strange = [d for d in diags if d.get("summary") not in SUMMARIES or
               not re.search(r"injected|EOF|Empty reply|connection|Failed to read", d.get("detail", ""))]
    check(not strange, "%s: %d failures, each one of the provider's diagnostics" % (what, len(diags)),
          json.dumps(strange[:5], indent=1))


class Shim:
    """Enough of the e2e Result for no_crash."""

    def __init__(self, out, err):
        self.stdout, self.stderr = out, err


def load(check, mock, root, provider_dir):
    text, total = config(N)
    ws = Workspace(root, "load", provider_dir, mock)
    with open(os.path.join(ws.dir, "roots.pem"), "w") as f:
        f.write(self_signed_pem(root, "load-root"))
    ws.write(text)
    rss = PeakRSS("terraform-provider-kestrelon").start()
    try:
        mock.fault(path_regex="^/api/", status=500, body='{"message":"injected failure"}', count=-1,
                   probability=0.05, seed=SEED)
        mock.fault(path_regex="^/api/", drop=True, process=True, count=-1, probability=0.01, seed=SEED + 1)

        rc, diags, out, err = terraform(ws, rss, "apply", "-auto-approve", "-parallelism=50")
        check(rc != 0 or not diags, "apply with faults ends (rc %d)" % rc)
        diagnostics_are_ours(check, diags, "apply with faults")
        no_crash(check, Shim(out, err), "apply with faults")
        held, tracked = platform_objects(mock), state_objects(ws)
        lost = held - tracked
        check(tracked <= held, "every object in the state exists on the platform", sorted(tracked - held)[:10])
        print("  %d of %d resources created; %d failures; %d objects whose create reply was lost"
              % (len(tracked), total, len(diags), len(lost)))
        # Terraform cannot learn of an object whose create reply it never got;
        # an operator removes those, as the count above says.
        for kind, ident in lost:
            path = {"collection": "/api/collections/%s",
                    "instance": "/api/collections/%s/instances/%s",
                    "attestation": "/api/attestation-authorities/%s",
                    "authority": "/api/authorities/%s",
                    "provisioner": "/api/authorities/%s/provisioners/%s",
                    "webhook": "/api/authorities/%s/provisioners/%s/webhooks/%s",
                    "devices": "/api/device-collections/%s",
                    "workload": "/api/device-collections/%s/workloads/%s"}[kind]
            mock.delete_behind_terraform(path % tuple(ident.split("/")))

        mock.clear_faults()
        rc, diags, _, _ = terraform(ws, rss, "apply", "-auto-approve", "-parallelism=50")
        check(rc == 0, "a second apply without faults converges", json.dumps(diags[:3], indent=1))
        rc, diags, _, _ = terraform(ws, rss, "plan", "-detailed-exitcode")
        check(rc == 0, "then the plan shows no changes", json.dumps(diags[:3], indent=1))
        check(state_objects(ws) == platform_objects(mock) and len(state_objects(ws)) == total,
              "state and platform hold the same %d objects" % total)

        mock.fault(path_regex="^/api/", status=500, body='{"message":"injected failure"}', count=-1,
                   probability=0.05, seed=SEED + 2)
        mock.fault(path_regex="^/api/", drop=True, process=True, count=-1, probability=0.01, seed=SEED + 3)
        rc, diags, out, err = terraform(ws, rss, "apply", "-destroy", "-auto-approve", "-parallelism=50")
        diagnostics_are_ours(check, diags, "destroy with faults")
        no_crash(check, Shim(out, err), "destroy with faults")
        # A delete whose reply was lost removed the object but not the state
        # entry: the state may hold more than the platform, never less.
        check(platform_objects(mock) <= state_objects(ws), "every object left on the platform is still in the state")
        mock.clear_faults()
        rc, diags, _, _ = terraform(ws, rss, "apply", "-destroy", "-auto-approve", "-parallelism=50")
        check(rc == 0 and not state_objects(ws) and not platform_objects(mock),
              "a second destroy without faults leaves nothing behind", json.dumps(diags[:3], indent=1))
    finally:
        rss.stop()
        mock.clear_faults()
    print("  peak RSS of a plugin process: %.1f MB" % (rss.peak_kb / 1024.0))
    if os.environ.get("KESTRELON_SANITIZED"):
        print("  (sanitizer build: its shadow memory makes the RSS limit meaningless)")
    else:
        check(0 < rss.peak_kb < RSS_LIMIT_KB, "every plugin process stays under 40 MB (peak %d kB)" % rss.peak_kb)


if __name__ == "__main__":
    sys.exit(run(load))
