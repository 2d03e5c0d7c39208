#!/usr/bin/env python3
"""Adopting what a team already has, end to end: objects made on the
platform (in its own spellings: "24h0m0s", compact JSON, false, []) are
imported under a configuration written by hand in the documented spellings
("24h", pretty JSON, omitted booleans and sets). The plan proposes no
replacement, its apply sends nothing that writes (no POST, PUT or DELETE),
and the next plan shows no changes. All eight provisioner types and every
other importable resource, in one configuration.

usage: adopt_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Workspace, changes, no_crash, run, self_signed_pem  # noqa: E402

P256 = {"kty": "EC", "crv": "P-256", "x": "70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0",
        "y": "I7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"}


def made(check, mock, path, body):
    status, reply = mock.api("POST", path, body)
    check(status == 201, "made on the platform: " + path, json.dumps(reply))
    return reply or {}


def platform_objects(check, mock, pem):
    """Everything, as the platform holds it; returns the import IDs."""
    ca = made(check, mock, "/authorities", {"name": "Adopted CA", "type": "devops", "subdomain": "adopted",
                                            "activeRevocation": False, "adminEmails": ["pki@example.com"]})
    aid = ca.get("id", "")
    base = "/authorities/%s/provisioners" % aid
    provisioners = {
        "jwk": {"type": "JWK", "key": P256,
                "claims": {"maxTLSCertDuration": "24h0m0s", "defaultTLSCertDuration": "1h30m0s",
                           "disableRenewal": False}},
        "oidc": {"type": "OIDC", "clientID": "terraform", "admins": [], "groups": [], "domains": [],
                 "configurationEndpoint": "https://idp.example.com/.well-known/openid-configuration"},
        "acme": {"type": "ACME", "challenges": ["http-01"], "requireEAB": True, "forceCN": False},
        "acme-attestation": {"type": "ACME_ATTESTATION", "attestationFormats": ["apple"], "attestationRoots": [],
                             "forceCN": False, "requireEAB": False},
        "x5c": {"type": "X5C", "roots": [pem],
                "options": {"x509": {"templateData": {"a": [1, 2], "zone": "eu"}}}},
        "aws": {"type": "AWS", "accounts": ["123456789012"], "instanceAge": "1h30m0s",
                "disableCustomSANs": False, "disableTrustOnFirstUse": False},
        "gcp": {"type": "GCP", "projectIDs": ["proj-1"], "serviceAccounts": [], "instanceAge": "5m0s",
                "disableCustomSANs": False, "disableTrustOnFirstUse": False},
        "azure": {"type": "AZURE", "tenantID": "b17c2e49-0f4c-4c5e-9d67-0a1b2c3d4e5f", "resourceGroups": ["rg-1"],
                  "disableCustomSANs": False, "disableTrustOnFirstUse": False},
    }
    for name, body in provisioners.items():
        made(check, mock, base, dict(body, name=name))
    made(check, mock, base + "/acme/webhooks", {"name": "inventory", "kind": "ENRICHING", "certType": "X509",
                                                "serverType": "EXTERNAL", "disableTLSClientAuth": False,
                                                "url": "https://inventory.example.com/hook"})
    made(check, mock, "/collections", {"slug": "adopted", "displayName": "Adopted"})
    status, _ = mock.api("PUT", "/collections/adopted/instances/laptop-1", {"data": {"owner": "jane", "n": [1, 2]}})
    check(status == 200, "made on the platform: the collection instance")
    aa = made(check, mock, "/attestation-authorities", {"name": "Adopted TPMs", "attestorRoots": pem})
    return aid, aa.get("id", "")


CONFIG = """
variable "pem" {
  type = string
}

import {
  to = kestrelon_authority.ca
  id = "%(aid)s"
}
resource "kestrelon_authority" "ca" {
  name         = "Adopted CA"
  type         = "devops"
  subdomain    = "adopted"
  admin_emails = ["pki@example.com"]
}

import {
  to = kestrelon_provisioner.jwk
  id = "%(aid)s/jwk"
}
resource "kestrelon_provisioner" "jwk" {
  authority_id = kestrelon_authority.ca.id
  name         = "jwk"
  type         = "JWK"
  jwk = {
    key = <<-EOT
      {
        "kty": "EC",
        "crv": "P-256",
        "x": "%(x)s",
        "y": "%(y)s"
      }
    EOT
  }
  claims = {
    max_tls_cert_duration     = "24h"
    default_tls_cert_duration = "90m"
  }
}

import {
  to = kestrelon_provisioner.oidc
  id = "%(aid)s/oidc"
}
resource "kestrelon_provisioner" "oidc" {
  authority_id = kestrelon_authority.ca.id
  name         = "oidc"
  type         = "OIDC"
  oidc = {
    client_id              = "terraform"
    configuration_endpoint = "https://idp.example.com/.well-known/openid-configuration"
  }
}

import {
  to = kestrelon_provisioner.acme
  id = "%(aid)s/acme"
}
resource "kestrelon_provisioner" "acme" {
  authority_id = kestrelon_authority.ca.id
  name         = "acme"
  type         = "ACME"
  acme = {
    challenges  = ["http-01"]
    require_eab = true
  }
}

import {
  to = kestrelon_provisioner.acme_attestation
  id = "%(aid)s/acme-attestation"
}
resource "kestrelon_provisioner" "acme_attestation" {
  authority_id = kestrelon_authority.ca.id
  name         = "acme-attestation"
  type         = "ACME_ATTESTATION"
  acme_attestation = {
    attestation_formats = ["apple"]
  }
}

import {
  to = kestrelon_provisioner.x5c
  id = "%(aid)s/x5c"
}
resource "kestrelon_provisioner" "x5c" {
  authority_id = kestrelon_authority.ca.id
  name         = "x5c"
  type         = "X5C"
  x5c = {
    roots = [var.pem]
  }
  options = {
    x509 = {
      template_data = <<-EOT
        { "zone": "eu", "a": [1, 2] }
      EOT
    }
  }
}

import {
  to = kestrelon_provisioner.aws
  id = "%(aid)s/aws"
}
resource "kestrelon_provisioner" "aws" {
  authority_id = kestrelon_authority.ca.id
  name         = "aws"
  type         = "AWS"
  aws = {
    accounts     = ["123456789012"]
    instance_age = "90m"
  }
}

import {
  to = kestrelon_provisioner.gcp
  id = "%(aid)s/gcp"
}
resource "kestrelon_provisioner" "gcp" {
  authority_id = kestrelon_authority.ca.id
  name         = "gcp"
  type         = "GCP"
  gcp = {
    project_ids      = ["proj-1"]
    service_accounts = []
    instance_age     = "5m"
  }
}

import {
  to = kestrelon_provisioner.azure
  id = "%(aid)s/azure"
}
resource "kestrelon_provisioner" "azure" {
  authority_id = kestrelon_authority.ca.id
  name         = "azure"
  type         = "AZURE"
  azure = {
    tenant_id       = "b17c2e49-0f4c-4c5e-9d67-0a1b2c3d4e5f"
    resource_groups = ["rg-1"]
  }
}

import {
  to = kestrelon_provisioner_webhook.inventory
  id = "%(aid)s/acme/inventory"
}
resource "kestrelon_provisioner_webhook" "inventory" {
  authority_id   = kestrelon_authority.ca.id
  provisioner_id = "acme"
  name           = "inventory"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://inventory.example.com/hook"
}

import {
  to = kestrelon_collection.adopted
  id = "adopted"
}
resource "kestrelon_collection" "adopted" {
  slug         = "adopted"
  display_name = "Adopted"
}

import {
  to = kestrelon_collection_instance.laptop
  id = "adopted/laptop-1"
}
resource "kestrelon_collection_instance" "laptop" {
  collection_slug = kestrelon_collection.adopted.slug
  id              = "laptop-1"
  data            = <<-EOT
    {
      "n": [1, 2],
      "owner": "jane"
    }
  EOT
}

import {
  to = kestrelon_attestation_authority.tpm
  id = "%(aaid)s"
}
resource "kestrelon_attestation_authority" "tpm" {
  name           = "Adopted TPMs"
  attestor_roots = var.pem
}
"""


def adopt(check, mock, root, provider_dir):
    pem = self_signed_pem(root, "adopted-root")
    aid, aaid = platform_objects(check, mock, pem)
    ws = Workspace(root, "adopt", provider_dir, mock,
                   CONFIG % {"aid": aid, "aaid": aaid, "x": P256["x"], "y": P256["y"]},
                   env={"TF_VAR_pem": pem})
    p = ws.plan()
    no_crash(check, p, "adoption plan")
    planned = changes(p)
    check(len(planned) == 13 and set(planned.values()) <= {"import", "update"},
          "the adoption plan imports all 13 objects, replaces and creates nothing", json.dumps(planned, indent=1))

    mock.clear_requests()
    r = ws.apply()
    check(r.rc == 0, "the adoption applies", r.text())
    writes = [q["method"] + " " + q["path"] for q in mock.requests() if q["method"] in ("POST", "PUT", "DELETE")]
    check(writes == [], "the apply sends no POST, PUT or DELETE", json.dumps(writes))

    mock.clear_requests()
    p = ws.plan()
    check(p.rc == 0, "the next plan shows no changes", json.dumps(changes(p)) + p.text())
    writes = [q["method"] + " " + q["path"] for q in mock.requests() if q["method"] != "GET"]
    check(writes == [], "and reads only", json.dumps(writes))


if __name__ == "__main__":
    sys.exit(run(adopt))
