#!/usr/bin/env python3
"""kestrelon_device_collection end to end: the real terraform CLI, the built
provider and the local platform stand-in.

usage: device_collection_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (UUID, Workspace, changes, create_cleanly, destroyed, each_fault, no_changes, no_crash,
                         one_error, plans, recreate, refresh_changes_nothing, run, self_signed_pem)

ADMINS = 'admin_emails = ["ops@example.test"]'

AWS = """
resource "kestrelon_device_collection" "aws" {
  slug         = "fleet-aws"
  display_name = "%(aws_name)s"
  device_type  = "aws-vm"
  %(admins)s
  aws_vm = {
    accounts = ["123456789012", "210987654321"]
  }
}
"""

GCP = """
resource "kestrelon_device_collection" "gcp" {
  slug         = "%(gcp_slug)s"
  display_name = "GCP fleet"
  device_type  = "gcp-vm"
  %(admins)s
  gcp_vm = {
    project_ids = ["proj-1"]
  }
}
"""

AZURE = """
resource "kestrelon_device_collection" "azure" {
  slug         = "fleet-azure"
  display_name = "Azure fleet"
  device_type  = "azure-vm"
  %(admins)s
  azure_vm = {
    tenant_id           = "7e5f3c1a-0000-4000-8000-000000000001"
    resource_groups     = ["rg-web", "rg-db"]
    disable_custom_sans = true
  }
}
"""

# The Azure collection turned into a GCP one: a new device type.
AZURE_AS_GCP = """
resource "kestrelon_device_collection" "azure" {
  slug         = "fleet-azure"
  display_name = "Azure fleet"
  device_type  = "gcp-vm"
  %(admins)s
  gcp_vm = {
    service_accounts = ["sa@proj-1.iam.gserviceaccount.com"]
  }
}
"""

TPM = """
resource "kestrelon_device_collection" "tpm" {
  slug         = "fleet-tpm"
  display_name = "TPM fleet"
  device_type  = "tpm"
  %(admins)s
  tpm = {
    attestor_roots = file("${path.module}/roots.pem")
    force_cn       = true
  }
}
"""


def fleet(aws_name="AWS fleet", gcp_slug="fleet-gcp", azure=AZURE):
    args = {"aws_name": aws_name, "gcp_slug": gcp_slug, "admins": ADMINS}
    return "".join(part % args for part in (AWS, GCP, azure, TPM))


def q(text):
    """A text in a %q slot as the diagnostics show it, as a regex."""
    return re.escape(json.dumps(text))


def put_roots(ws, roots):
    with open(os.path.join(ws.dir, "roots.pem"), "w") as f:
        f.write(roots)


def clear_requests(mock):
    mock.control("DELETE", "requests")


def lifecycle(check, mock, root, provider_dir, roots):
    ws = Workspace(root, "device-collections", provider_dir, mock)
    put_roots(ws, roots)
    ws.write(fleet())
    r = ws.apply()
    check(r.rc == 0, "apply creates a device collection of each type", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    aws, gcp = s.get("kestrelon_device_collection.aws", {}), s.get("kestrelon_device_collection.gcp", {})
    azure, tpm = s.get("kestrelon_device_collection.azure", {}), s.get("kestrelon_device_collection.tpm", {})
    check(aws.get("id") == "fleet-aws" and aws.get("device_type") == "aws-vm" and
          sorted(aws.get("aws_vm", {}).get("accounts", [])) == ["123456789012", "210987654321"] and
          aws["aws_vm"].get("disable_custom_sans") is None and aws.get("gcp_vm") is None and
          aws.get("admin_emails") == ["ops@example.test"],
          "aws state: id is the slug, accounts stored, other blocks null", json.dumps(aws))
    check(gcp.get("gcp_vm") == {"project_ids": ["proj-1"], "service_accounts": None, "disable_custom_sans": None},
          "gcp state: unset service accounts stay null", json.dumps(gcp))
    check(azure.get("azure_vm", {}).get("tenant_id") == "7e5f3c1a-0000-4000-8000-000000000001" and
          azure["azure_vm"].get("audience") is None and azure["azure_vm"].get("disable_custom_sans") is True,
          "azure state", json.dumps(azure))
    check(tpm.get("tpm", {}).get("attestor_roots") == roots and tpm["tpm"].get("force_cn") is True and
          tpm["tpm"].get("require_eab") is None, "tpm state keeps the roots as written", json.dumps(tpm))

    puts = {p["path"]: p.get("json") for p in mock.requests("PUT", "^/api/device-collections/")}
    check(puts.get("/api/device-collections/fleet-gcp") ==
          {"adminEmails": ["ops@example.test"], "deviceType": "gcp-vm",
           "deviceTypeConfiguration": {"projectIDs": ["proj-1"]}, "displayName": "GCP fleet", "slug": "fleet-gcp"},
          "the gcp body: administrators sent, no serviceAccounts member", json.dumps(puts))
    _, stored = mock.control("GET", "objects")
    emails = {d["slug"]: d.get("adminEmails") for d in stored.get("deviceCollections", [])}
    got = mock.api("GET", "/device-collections/fleet-aws")[1]
    check(emails.get("fleet-aws") == ["ops@example.test"] and "adminEmails" not in got,
          "the platform holds the administrators and never returns them", json.dumps([emails, got]))

    refresh_changes_nothing(check, ws)

    # A new display name: one PUT, for that collection only.
    ws.write(fleet(aws_name="AWS fleet (prod)"))
    plans(check, ws, "kestrelon_device_collection.aws", "update", "a new display_name plans an in-place update")
    clear_requests(mock)
    r = ws.apply()
    puts = mock.requests("PUT")
    check(r.rc == 0 and len(puts) == 1 and puts[0]["path"] == "/api/device-collections/fleet-aws" and
          puts[0]["json"]["displayName"] == "AWS fleet (prod)" and
          puts[0]["json"]["adminEmails"] == ["ops@example.test"] and not mock.requests("DELETE"),
          "the update sends one PUT with the whole collection", r.text() + json.dumps(puts))
    check(ws.state().get("kestrelon_device_collection.aws", {}).get("display_name") == "AWS fleet (prod)",
          "the state has the new name")
    no_changes(check, ws, "no changes after the update")

    # A new slug and a new device type each replace their collection.
    ws.write(fleet(aws_name="AWS fleet (prod)", gcp_slug="fleet-gcp-2", azure=AZURE_AS_GCP))
    p = ws.plan()
    ch = changes(p)
    check(p.rc == 2 and ch == {"kestrelon_device_collection.gcp": "replace",
                               "kestrelon_device_collection.azure": "replace"},
          "a new slug and a new device type plan replacements", json.dumps(ch))
    r = ws.apply()
    s = ws.state()
    check(r.rc == 0 and s.get("kestrelon_device_collection.gcp", {}).get("id") == "fleet-gcp-2" and
          mock.api("GET", "/device-collections/fleet-gcp")[0] == 404 and
          s.get("kestrelon_device_collection.azure", {}).get("device_type") == "gcp-vm" and
          s["kestrelon_device_collection.azure"].get("azure_vm") is None and
          mock.api("GET", "/device-collections/fleet-azure")[1].get("deviceType") == "gcp-vm",
          "the replacements delete and create the collections", r.text())
    no_changes(check, ws, "no changes after the replacements")

    # Gone behind Terraform's back: removed on refresh and planned again.
    check(mock.delete_behind_terraform("/api/device-collections/fleet-aws") == 204, "stand-in deletes a collection")
    plans(check, ws, "kestrelon_device_collection.aws", "create", "a collection gone from the platform is planned again")
    recreate(check, ws)

    # A collection that still holds a workload is refused by the platform
    # (no purge) and stays in the state.
    status, _ = mock.api("PUT", "/device-collections/fleet-tpm/workloads/web",
                         {"slug": "web", "displayName": "Web", "workloadType": "generic"})
    check(status == 200, "workload put into the TPM collection outside Terraform")
    before = ws.state()
    r = ws.destroy()
    one_error(check, r, "Kestrelon API Response Error",
              r'Request "%s" received status 422 deleting device collection %s: device collection fleet-tpm still '
              r'holds 1 workloads and 0 devices' % (UUID, q('fleet-tpm')),
              "destroying a collection that holds a workload is refused")
    check(set(ws.state()) == {"kestrelon_device_collection.tpm"} and
          ws.state()["kestrelon_device_collection.tpm"] == before["kestrelon_device_collection.tpm"] and
          not any("purge" in p.get("query", "") for p in mock.requests("DELETE")),
          "the refused collection stays in the state, no purge flag sent", json.dumps(ws.state()))
    mock.api("DELETE", "/device-collections/fleet-tpm/workloads/web")
    destroyed(check, ws, "destroy empties the state")
    _, stored = mock.control("GET", "objects")
    check(stored.get("deviceCollections") == [], "destroy deletes them on the platform", json.dumps(stored))


def bad_input(check, mock, root, provider_dir, roots):
    cases = [
        ("an unknown device type", """
resource "kestrelon_device_collection" "x" {
  slug         = "bad-type"
  display_name = "Bad"
  device_type  = "mac-vm"
  admin_emails = []
}
""", "Device Type", re.escape('Unsupported device collection type "mac-vm"') + r"\. The device type must be one of .*"),
        ("another letter case", """
resource "kestrelon_device_collection" "x" {
  slug         = "bad-case"
  display_name = "Bad"
  device_type  = "AWS-VM"
  admin_emails = []
  aws_vm       = { accounts = ["1"] }
}
""", "Device Type", re.escape('Unsupported device collection type "AWS-VM"') + r"\. The device type must be one of .*"),
        ("a missing block", """
resource "kestrelon_device_collection" "x" {
  slug         = "no-block"
  display_name = "Bad"
  device_type  = "tpm"
  admin_emails = []
}
""", "TPM Device", re.escape("tpm block is required with device type tpm")),
        ("a block of another type", """
resource "kestrelon_device_collection" "x" {
  slug         = "stray-block"
  display_name = "Bad"
  device_type  = "aws-vm"
  admin_emails = []
  aws_vm       = { accounts = ["1"] }
  gcp_vm       = { project_ids = ["p"] }
}
""", "GCP Device", re.escape("gcp_vm is not allowed with device type aws-vm")),
        ("an empty slug", """
resource "kestrelon_device_collection" "x" {
  slug         = ""
  display_name = "Bad"
  device_type  = "tpm"
  admin_emails = []
  tpm          = {}
}
""", "Kestrelon API Client Error",
         re.escape('Failed to create device collection "": the device collection slug is empty')),
        ("a configuration the platform refuses", """
resource "kestrelon_device_collection" "x" {
  slug         = "no-accounts"
  display_name = "Bad"
  device_type  = "gcp-vm"
  admin_emails = []
  gcp_vm       = {}
}
""", "Kestrelon API Response Error",
         r'Request "%s" received status 422 creating device collection %s: at least one service account or '
         r'project ID is required' % (UUID, q('no-accounts'))),
    ]
    for i, (what, text, summary, detail) in enumerate(cases):
        ws = Workspace(root, "bad-%d" % i, provider_dir, mock, text)
        clear_requests(mock)
        r = ws.apply()
        one_error(check, r, summary, detail, what + " is a clear error")
        no_crash(check, r, what)
        sent = mock.requests("PUT")
        answered = summary == "Kestrelon API Response Error"
        check(ws.state() == {} and (len(sent) == 1 if answered else not sent),
              what + ": no state, and no request unless the platform had to answer", json.dumps(sent))


def faults(check, mock, root, provider_dir, roots):
    ws = Workspace(root, "device-collection-faults", provider_dir, mock)
    text = """
resource "kestrelon_device_collection" "f" {
  slug         = "fault-dc"
  display_name = "%s"
  device_type  = "aws-vm"
  admin_emails = ["ops@example.test"]
  aws_vm       = { accounts = ["123456789012"] }
}
"""
    ws.write(text % "Faults")
    path = "^/api/device-collections/fault-dc$"
    slug = q('fault-dc')
    other = '{"deviceType":"aws-vm","deviceTypeConfiguration":{"accounts":[]},"displayName":"x","slug":"other"}'

    def put_cases(status_word):
        return [
            (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
             r'Request "%s" received status 500 %s device collection %s: boom' % (UUID, status_word, slug)),
            (dict(status=200, body="not JSON at all", content_type="text/plain"), "Kestrelon API Client Error",
             r'Failed to unmarshal collection "fault-dc": .+'),
            (dict(status=200, body="null"), "Kestrelon API Client Error",
             re.escape('Failed to unmarshal collection "fault-dc": the reply holds no device collection slug')),
            (dict(status=200, body="{}"), "Kestrelon API Client Error",
             re.escape('Failed to unmarshal collection "fault-dc": the reply holds no device collection slug')),
            (dict(status=200, body=other), "Kestrelon API Client Error",
             re.escape('Failed to unmarshal collection "fault-dc": the reply is for device collection "other", '
                       'not "fault-dc"')),
            (dict(status=200, body='{"deviceType":"aws-vm","deviceTypeConfiguration":{"accounts":"1"},'
                                   '"displayName":"x","slug":"fault-dc"}'),
             "Read AWS Device Configuration", r'.+'),
            (dict(drop=True), "Kestrelon API Client Error", r'Failed to create device collection %s: .+' % slug),
        ]

    each_fault(check, mock, ws, "create", "PUT", path, put_cases("creating"), ws.apply, {},
               "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading device-collection "fault-dc": boom' % UUID),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal device-collection "fault-dc": .+'),
        (dict(status=200, body="{}"), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal device-collection "fault-dc": the reply holds no device collection slug')),
        (dict(status=200, body=other), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal device-collection "fault-dc": the reply is for device collection "other", '
                   'not "fault-dc"')),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read device-collection "fault-dc": .+'),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")

    # Update: the texts say "creating", as Create's do.
    ws.write(text % "Faults renamed")
    each_fault(check, mock, ws, "update", "PUT", path, put_cases("creating")[:5], ws.apply, before,
               "state unchanged after a failed update")
    ws.write(text % "Faults")

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting device collection %s: boom' % (UUID, slug)),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete device collection %s: .+' % slug),
    ]
    each_fault(check, mock, ws, "delete", "DELETE", path, delete, ws.destroy, before,
               "it stays in the state after a failed delete")
    destroyed(check, ws, "destroy without faults")


def main(check, mock, root, provider_dir):
    roots = self_signed_pem(root, "tpm-root")
    lifecycle(check, mock, root, provider_dir, roots)
    bad_input(check, mock, root, provider_dir, roots)
    faults(check, mock, root, provider_dir, roots)


if __name__ == "__main__":
    sys.exit(run(main))
