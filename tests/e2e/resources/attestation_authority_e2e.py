#!/usr/bin/env python3
"""kestrelon_attestation_authority end to end: the real terraform CLI, the
built provider and the local platform stand-in.

usage: attestation_authority_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (RFC3339_SECONDS, TOKEN, UUID, Workspace, create_cleanly, destroyed, each_fault, no_changes,
                         no_crash, one_error, plans, recreate, refresh_changes_nothing, run, self_signed_pem,
                         trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

AA = """
locals {
  roots = file("${path.module}/roots.pem")
}

resource "kestrelon_attestation_authority" "aa" {
  name           = "%(name)s"
  attestor_roots = local.roots
}

data "kestrelon_attestation_authority" "aa" {
  id = kestrelon_attestation_authority.aa.id
}
"""

IMPORTED = """
resource "kestrelon_attestation_authority" "imported" {
  name                   = "Imported TPM"
  attestor_roots         = file("${path.module}/roots.pem")
  attestor_intermediates = file("${path.module}/intermediates.pem")
}
"""

MISSING = """
data "kestrelon_attestation_authority" "missing" {
  id = "00000000-0000-4000-8000-000000000000"
}
"""

def put_pems(ws, roots, intermediates=None):
    with open(os.path.join(ws.dir, "roots.pem"), "w") as f:
        f.write(roots)
    if intermediates is not None:
        with open(os.path.join(ws.dir, "intermediates.pem"), "w") as f:
            f.write(intermediates)


def lifecycle(check, mock, root, provider_dir, roots):
    ws = Workspace(root, "aa", provider_dir, mock)
    put_pems(ws, roots)
    ws.write(AA % {"name": "TPM Fleet"})
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the attestation authority and reads the data source", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    aa, ds = s.get("kestrelon_attestation_authority.aa", {}), s.get("data.kestrelon_attestation_authority.aa", {})
    check(re.fullmatch(UUID, aa.get("id", "")) and aa.get("slug") == "tpm-fleet" and
          aa.get("root", "").startswith("-----BEGIN CERTIFICATE-----") and
          re.fullmatch(RFC3339_SECONDS, aa.get("created_at", "")) is not None and
          aa.get("attestor_intermediates") is None, "computed values stored, intermediates stay null",
          json.dumps(aa))
    check(ds == aa, "data source finds the same attestation authority", json.dumps(ds))
    posts = mock.requests("POST", "^/api/attestation-authorities$")
    body = posts[-1].get("json", {}) if posts else {}
    check(sorted(body) == ["attestorRoots", "name"], "create body holds only name and attestorRoots",
          json.dumps(body))
    log = trace_log(r)
    check(TOKEN not in log, "the bearer token appears nowhere in the trace log")
    check('create attestation authority "TPM Fleet" resource' in log and
          '[TRACE] provider.terraform-provider-kestrelon: {"attestorRoots":' in log,
          "trace log has the create line and the create body", "log at " + r.log)

    refresh_changes_nothing(check, ws)

    old_id = aa.get("id")
    ws.write(AA % {"name": "TPM Fleet 2"})
    plans(check, ws, "kestrelon_attestation_authority.aa", "replace", "changing the name plans a replacement")
    r = ws.apply()
    new = ws.state().get("kestrelon_attestation_authority.aa", {})
    check(r.rc == 0 and new.get("id") not in (None, old_id) and new.get("slug") == "tpm-fleet-2" and
          mock.api("GET", "/attestation-authorities/" + old_id)[0] == 404,
          "replacement deletes the old one and creates a new one", r.text())
    no_changes(check, ws, "no changes after the replacement")

    check(mock.delete_behind_terraform("/attestation-authorities/" + new["id"]) == 204,
          "stand-in deletes the attestation authority")
    plans(check, ws, "kestrelon_attestation_authority.aa", "create", "one gone from the platform is planned again")
    recreate(check, ws)

    destroyed(check, ws, "destroy empties the state")
    _, listed = mock.api("GET", "/attestation-authorities")
    check(listed == [], "destroy deletes it on the platform", json.dumps(listed))


def import_and_missing(check, mock, root, provider_dir, roots, intermediates):
    status, made = mock.api("POST", "/attestation-authorities", {
        "name": "Imported TPM", "attestorRoots": roots, "attestorIntermediates": intermediates})
    if not check(status == 201, "attestation authority made outside Terraform", json.dumps(made)):
        return
    ws = Workspace(root, "aa-import", provider_dir, mock)
    put_pems(ws, roots, intermediates)
    ws.write(IMPORTED)
    r = ws.tf("import", "kestrelon_attestation_authority.imported", made["id"])
    s = ws.state().get("kestrelon_attestation_authority.imported", {})
    check(r.rc == 0 and s.get("id") == made["id"] and s.get("attestor_intermediates") == intermediates and
          s.get("slug") == made["slug"], "terraform import by ID fills the state", r.text())
    no_changes(check, ws, "plan after import shows no changes")
    r = ws.destroy()
    check(r.rc == 0, "imported attestation authority destroyed", r.text())

    p = Workspace(root, "aa-missing", provider_dir, mock, MISSING).plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading attestation authority '
              r'"00000000-0000-4000-8000-000000000000": attestation authority '
              r'00000000-0000-4000-8000-000000000000 not found' % UUID + FIRST_404,
              "missing attestation authority in the data source is an error with status 404")


def faults(check, mock, root, provider_dir, roots):
    ws = Workspace(root, "aa-faults", provider_dir, mock)
    put_pems(ws, roots)
    ws.write("""
resource "kestrelon_attestation_authority" "f" {
  name           = "fault-aa"
  attestor_roots = file("${path.module}/roots.pem")
}
""")
    # The create and delete details carry no request ID; the read details do.
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Received status 500 creating attestation authority "fault-aa": boom'),
        (dict(status=502, body="upstream exploded", content_type="text/plain"), "Kestrelon API Response Error",
         r'Received status 502 creating attestation authority "fault-aa": upstream exploded'),
        (dict(status=201, body="not JSON at all", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal attestation authority "fault-aa": .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to create attestation authority "fault-aa": .+'),
    ]
    each_fault(check, mock, ws, "create", "POST", "^/api/attestation-authorities$", create, ws.apply, {},
               "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    aa_id = before["kestrelon_attestation_authority.f"]["id"]
    path = "^/api/attestation-authorities/%s$" % aa_id
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading attestation authority "%s": boom' % (UUID, aa_id)),
        (dict(status=503, body="maintenance", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 503 reading attestation authority "%s": maintenance' % (UUID, aa_id)),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal attestation authority "%s": .+' % aa_id),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read attestation authority "%s": .+' % aa_id),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Received status 500 deleting attestation authority %s: boom' % aa_id),
        (dict(status=502, body="bad gateway", content_type="text/plain"), "Kestrelon API Response Error",
         r'Received status 502 deleting attestation authority %s: bad gateway' % aa_id),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete attestation authority %s: .+' % aa_id),
    ]
    each_fault(check, mock, ws, "delete", "DELETE", path, delete, ws.destroy, before,
               "it stays in the state after a failed delete")

    destroyed(check, ws, "destroy without faults")


def main(check, mock, root, provider_dir):
    roots = self_signed_pem(root, "attestor-root")
    intermediates = self_signed_pem(root, "attestor-intermediate")
    lifecycle(check, mock, root, provider_dir, roots)
    import_and_missing(check, mock, root, provider_dir, roots, intermediates)
    faults(check, mock, root, provider_dir, roots)


if __name__ == "__main__":
    sys.exit(run(main))
