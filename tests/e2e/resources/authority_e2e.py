#!/usr/bin/env python3
"""kestrelon_authority end to end: the real terraform CLI, the built provider
and the local platform stand-in.

usage: authority_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (RFC3339_SECONDS, TOKEN, UUID, Workspace, changes, create_cleanly, destroyed, each_fault,
                         no_changes, no_crash, one_error, plans, recreate, refresh_changes_nothing, run, trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

CA = """
resource "kestrelon_authority" "ca" {
  name         = "%(name)s"
  type         = "devops"
  subdomain    = "e2e-ca"
  admin_emails = ["admin@example.com", "ops@example.com"]
  root_issuer = {
    name        = "E2E Root"
    key_version = "EC_SIGN_P256_SHA256"
    duration    = "87600h"
  }
  intermediate_issuer = {
    name            = "E2E Intermediate"
    key_version     = "EC_SIGN_P256_SHA256"
    max_path_length = 0
    name_constraints = {
      critical              = true
      permitted_dns_domains = ["%(permitted)s"]
      excluded_ip_ranges    = []
    }
    subject = {
      common_name  = "E2E Intermediate CA"
      organization = "Example"
    }
  }
}

data "kestrelon_authority" "ca" {
  id = kestrelon_authority.ca.id
}
"""

IMPORTED = """
import {
  to = kestrelon_authority.imported
  id = "%(id)s"
}

resource "kestrelon_authority" "imported" {
  name              = "Made elsewhere"
  type              = "advanced"
  subdomain         = "made-elsewhere"
  active_revocation = true
  admin_emails      = ["owner@example.com"]
}
"""

MISSING = """
data "kestrelon_authority" "missing" {
  id = "00000000-0000-4000-8000-000000000000"
}
"""

FAULTY = """
resource "kestrelon_authority" "f" {
  name         = "fault-ca"
  type         = "devops"
  subdomain    = "fault-ca"
  admin_emails = ["admin@example.com"]
}
"""

def lifecycle(check, mock, root, provider_dir):
    ws = Workspace(root, "ca", provider_dir, mock, CA % {"name": "E2E CA", "permitted": "example.com"})
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the authority and reads the data source", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    ca, ds = s.get("kestrelon_authority.ca", {}), s.get("data.kestrelon_authority.ca", {})
    check(re.fullmatch(UUID, ca.get("id", "")) and ca.get("domain") == "e2e-ca.local.ca.kestrelon.test" and
          ca.get("root", "").startswith("-----BEGIN CERTIFICATE-----") and len(ca.get("fingerprint", "")) == 64 and
          re.fullmatch(RFC3339_SECONDS, ca.get("created_at", "")) is not None,
          "computed values stored (id, domain, root, fingerprint, created_at in whole seconds)", json.dumps(ca))
    check(ca.get("intermediate_issuer", {}).get("name_constraints", {}).get("excluded_ip_ranges") == [] and
          ca.get("active_revocation") is None, "configured values kept as written", json.dumps(ca))
    check(ds.get("id") == ca.get("id") and ds.get("domain") == ca.get("domain") and
          ds.get("fingerprint") == ca.get("fingerprint") and ds.get("active_revocation") is False and
          sorted(ds.get("admin_emails") or []) == ["admin@example.com", "ops@example.com"],
          "data source finds the authority", json.dumps(ds))

    posts = mock.requests("POST", "^/api/authorities$")
    body = posts[-1].get("json", {}) if posts else {}
    check(body.get("intermediateIssuer", {}).get("maxPathLength") == 0 and
          "maxPathLength" in body.get("rootIssuer", {}) and "duration" not in body.get("intermediateIssuer", {}) and
          body.get("intermediateIssuer", {}).get("nameConstraints", {}).get("excludedIPRanges") == [] and
          "activeRevocation" not in body, "create body as the platform expects it", json.dumps(body))
    check(all(p["headers"].get("Authorization") == "Bearer ***" for p in posts), "bearer token sent on create")

    log = trace_log(r)
    check(TOKEN not in log, "the bearer token appears nowhere in the trace log")
    check(re.search(r'create authority "%s" resource' % UUID, log) is not None and
          '[DEBUG] provider.terraform-provider-kestrelon: {"adminEmails":[' in log,
          "trace log has the create line and the create body (debug level)",
          "log at " + r.log)

    refresh_changes_nothing(check, ws)

    # A new name forces a new authority (the platform cannot rename one).
    old_id = ca.get("id")
    # So does a change deep inside an issuer block.
    ws.write(CA % {"name": "E2E CA", "permitted": "example.org"})
    plans(check, ws, "kestrelon_authority.ca", "replace",
          "changing a name constraint of the intermediate plans a replacement")
    ws.write(CA % {"name": "E2E CA renamed", "permitted": "example.com"})
    plans(check, ws, "kestrelon_authority.ca", "replace", "changing the name plans a replacement")
    r = ws.apply()
    new_id = ws.state().get("kestrelon_authority.ca", {}).get("id")
    check(r.rc == 0 and new_id and new_id != old_id and mock.api("GET", "/authorities/" + old_id)[0] == 404,
          "replacement deletes the old authority and creates a new one", r.text())
    no_changes(check, ws, "no changes after the replacement")

    # Deleted behind Terraform's back: the refresh drops it and the plan creates it again.
    check(mock.delete_behind_terraform("/authorities/" + new_id) == 204, "stand-in deletes the authority")
    p = plans(check, ws, "kestrelon_authority.ca", "create", "an authority gone from the platform is planned again")
    no_crash(check, p, "plan after out-of-band delete")
    recreate(check, ws)

    destroyed(check, ws, "destroy removes the authority from the state")
    _, listed = mock.api("GET", "/authorities")
    check(listed == [], "destroy deletes every authority on the platform", json.dumps(listed))


def import_and_missing(check, mock, root, provider_dir):
    status, made = mock.api("POST", "/authorities", {
        "name": "Made elsewhere", "type": "advanced", "subdomain": "made-elsewhere", "activeRevocation": True,
        "adminEmails": ["owner@example.com"]})
    if not check(status == 201, "authority made outside Terraform", json.dumps(made)):
        return
    ws = Workspace(root, "import", provider_dir, mock, IMPORTED % {"id": made["id"]})
    p = ws.plan()
    summary = [m["changes"] for m in p.messages if m.get("type") == "change_summary"]
    check(p.rc == 2 and set(changes(p).values()) == {"import"} and summary and
          (summary[0]["add"], summary[0]["change"], summary[0]["remove"]) == (0, 0, 0),
          "import block plans the import and nothing else", p.text())
    r = ws.apply()
    s = ws.state().get("kestrelon_authority.imported", {})
    check(r.rc == 0 and s.get("id") == made["id"] and s.get("subdomain") == "made-elsewhere" and
          s.get("active_revocation") is True and s.get("root_issuer") is None,
          "import by ID fills the state, subdomain from the domain", json.dumps(s) + "\n" + r.text())
    no_changes(check, ws, "plan after import shows no changes")
    r = ws.destroy()
    check(r.rc == 0, "imported authority destroyed", r.text())

    p = Workspace(root, "missing", provider_dir, mock, MISSING).plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading authority "00000000-0000-4000-8000-000000000000": '
              r'authority 00000000-0000-4000-8000-000000000000 not found' % UUID + FIRST_404,
              "missing authority in the data source is an error with status 404")


# Each fault once: the status and body the stand-in answers with, and the
# detail the user must see.
def faults(check, mock, root, provider_dir):
    ws = Workspace(root, "faults", provider_dir, mock, FAULTY)
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500: boom' % UUID),
        (dict(status=502, body="upstream exploded", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 502: upstream exploded' % UUID),
        (dict(status=201, body="this is not JSON", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal authority "fault-ca": .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to create authority "fault-ca": .+'),
    ]
    each_fault(check, mock, ws, "create", "POST", "^/api/authorities$", create, ws.apply, {},
               "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    ca_id = before["kestrelon_authority.f"]["id"]
    path = "^/api/authorities/%s$" % ca_id
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500: boom' % UUID),
        (dict(status=503, body="<html>maintenance</html>", content_type="text/html"),
         "Kestrelon API Response Error", r'Request "%s" received status 503: <html>maintenance</html>' % UUID),
        (dict(status=200, body="{not json", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal authority "%s": .+' % ca_id),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read authority "%s": .+' % ca_id),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting authority "%s": boom' % (UUID, ca_id)),
        (dict(status=502, body="bad gateway", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 502 deleting authority "%s": bad gateway' % (UUID, ca_id)),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete authority "%s": .+' % ca_id),
    ]
    each_fault(check, mock, ws, "delete", "DELETE", path, delete, ws.destroy, before,
               "the authority stays in the state after a failed delete")

    # The platform lost it already: delete answers 404, which is an error.
    mock.delete_behind_terraform("/authorities/" + ca_id)
    r = ws.tf("apply", "-destroy", "-refresh=false", "-auto-approve", "-json")
    one_error(check, r, "Kestrelon API Response Error",
              r'Request "%s" received status 404 deleting authority "%s": authority %s not found' %
              (UUID, ca_id, ca_id) + FIRST_404, "delete answered 404 is an error")
    check(ws.state() == before, "and the authority stays in the state")
    destroyed(check, ws, "destroy after refresh finds nothing left to delete")


if __name__ == "__main__":
    sys.exit(run(lifecycle, import_and_missing, faults))
