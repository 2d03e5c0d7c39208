#!/usr/bin/env python3
"""Mistakes caught before anything is sent, end to end: `terraform validate`
fails on each with the attribute's line, and the stand-in sees no request.
And examples/chained, as a user copies it, applies on an empty platform,
plans clean and destroys.

usage: plan_checks_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import glob
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Workspace, destroyed, no_changes, no_crash, run  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

AUTH = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac"

# name, configuration, summary, the text of the line the diagnostic points at
# (for a value inside an object attribute, that attribute's first line:
# Terraform finds nested lines only through blocks)
MISTAKES = [
    ("an unknown device type", """
resource "kestrelon_device_collection" "d" {
  slug         = "pis"
  display_name = "Pis"
  device_type  = "raspberry-pi"
  admin_emails = []
}
""", "Device Type", 'device_type  = "raspberry-pi"'),
    ("a device type without its block", """
resource "kestrelon_device_collection" "d" {
  slug         = "vms"
  display_name = "VMs"
  device_type  = "aws-vm"
  admin_emails = []
}
""", "AWS Device", 'device_type  = "aws-vm"'),
    ("a duration in words", """
resource "kestrelon_provisioner" "p" {
  authority_id = "%s"
  name         = "x5c"
  type         = "X5C"
  x5c          = { roots = ["R"] }
  claims = {
    max_tls_cert_duration = "24 hours"
  }
}
""" % AUTH, "Invalid provisioner duration", "claims = {"),
    ("a JWK key that is not JSON", """
resource "kestrelon_provisioner" "p" {
  authority_id = "%s"
  name         = "jwk"
  type         = "JWK"
  jwk = {
    key = "{not json"
  }
}
""" % AUTH, "Kestrelon API Client", "jwk = {"),
    ("template data that is not JSON", """
resource "kestrelon_provisioner" "p" {
  authority_id = "%s"
  name         = "x5c"
  type         = "X5C"
  x5c          = { roots = ["R"] }
  options = {
    x509 = {
      template_data = "{a: 1}"
    }
  }
}
""" % AUTH, "Kestrelon API Client", "options = {"),
    ("ACME without its block", """
resource "kestrelon_provisioner" "p" {
  authority_id = "%s"
  name         = "acme"
  type         = "ACME"
}
""" % AUTH, "Kestrelon Invalid Provisioner", 'type         = "ACME"'),
    ("a block of another type", """
resource "kestrelon_provisioner" "p" {
  authority_id = "%s"
  name         = "gcp"
  type         = "GCP"
  gcp          = { project_ids = ["p"], service_accounts = [] }
  aws          = { accounts = ["1"] }
}
""" % AUTH, "Kestrelon Invalid Provisioner", 'aws          = { accounts = ["1"] }'),
    ("a key type the platform does not offer", """
resource "kestrelon_workload" "w" {
  device_collection_slug = "vms"
  slug                   = "web"
  display_name           = "Web"
  workload_type          = "nginx"
  admin_emails           = []
  certificate_info       = { type = "X509" }
  certificate_data       = { common_name = { static = "web.example" } }
  key_info = {
    type   = "RSA_1024"
    format = "DEFAULT"
  }
}
""", "Key Type", "key_info = {"),
    ("instance data that is not JSON", """
resource "kestrelon_collection_instance" "i" {
  collection_slug = "laptops"
  id              = "l1"
  data            = "{not json"
}
""", "Parse Instance Data", 'data            = "{not json"'),
]


def validate(check, mock, root, provider_dir):
    mock.clear_requests()
    for i, (what, text, summary, line) in enumerate(MISTAKES):
        ws = Workspace(root, "mistake-%d" % i, provider_dir, mock, text)
        r = ws.tf("validate", "-json")
        no_crash(check, r, what)
        try:
            doc = json.loads(r.stdout)
        except ValueError:
            doc = {}
        diags = [d for d in doc.get("diagnostics", []) if d.get("severity") == "error"]
        check(r.rc != 0 and len(diags) == 1 and diags[0].get("summary") == summary and
              (diags[0].get("snippet", {}).get("code", "").strip().splitlines() or [""])[0].strip() == line,
              "validate refuses %s at its line" % what, json.dumps(diags, indent=1) or r.text())
    check(mock.requests() == [], "validate sends nothing to the platform", json.dumps(mock.requests())[:2000])


def chained(check, mock, root, provider_dir):
    ws = Workspace(root, "chained", provider_dir, mock, header="")
    for f in glob.glob(os.path.join(TOP, "examples", "chained", "*.tf")):
        shutil.copy(f, ws.dir)
    r = ws.apply()
    no_crash(check, r, "chained example")
    check(r.rc == 0, "the chained example applies on an empty platform", r.text())
    state = ws.state()
    check(len(state) == 5 and all(v.get("id") for v in state.values()), "every object of the chain has an id",
          json.dumps(sorted(state)))
    no_changes(check, ws, "the chained example then plans clean")
    destroyed(check, ws, "the chained example destroys")


if __name__ == "__main__":
    sys.exit(run(validate, chained))
