#!/usr/bin/env python3
"""Write-only secrets and the provider functions end to end: the real
terraform CLI, the built provider and the local platform stand-in, in one
working directory.

- terraform console evaluates each function; jwk_from_pem of P-256, P-384,
  P-521, RSA 2048 and Ed25519 keys feeds JWK provisioners the stand-in
  accepts; jwk_thumbprint gives the RFC 7638 vector; certificate_fingerprint
  matches openssl's fingerprint in the platform's form and an authority's own.
- bearer_token_wo, basic_auth.password_wo and oidc.client_secret_wo are in
  no saved plan, no state and no `terraform show -json`, while the stand-in
  received each once; a _version bump replaces and sends again; a twin with
  its stored attribute fails validate.

usage: keys_and_secrets_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Workspace, changes, no_changes, no_crash, run  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "unit", "functions", "testdata")
BEARER = "wo-bearer-7f3a91c2d4"
PASSWORD = "wo-basic-pw-41d0e8b6"
OIDC = "wo-oidc-secret-9b27aa"
SECRETS = (BEARER, PASSWORD, OIDC)
# RFC 7638, section 3.1.
RFC_N = ("0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4"
         "n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0z"
         "gdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csF"
         "Cur-kEgU8awapJzKnqDKgw")
RFC_THUMBPRINT = "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"
# Each key in one of its forms: private keys, SPKI and PKCS#1.
KEYS = {"ec_p256": "ec_p256.key", "ec_p384": "ec_p384.pub", "ec_p521": "ec_p521.key", "rsa2048": "rsa2048_pkcs1.pub",
        "ed25519": "ed25519.key"}

CONFIG = """
# The secrets come as a team would pass them: ephemeral variables, which no
# plan or state keeps either.
variable "bearer_token" {
  type      = string
  sensitive = true
  ephemeral = true
}
variable "hook_password" {
  type      = string
  sensitive = true
  ephemeral = true
}
variable "oidc_secret" {
  type      = string
  sensitive = true
  ephemeral = true
}

resource "kestrelon_authority" "ca" {
  name         = "keys-ca"
  type         = "devops"
  subdomain    = "keys-ca"
  admin_emails = ["admin@example.com"]
}

locals {
  keys = %(keys)s
}

resource "kestrelon_provisioner" "jwk" {
  for_each     = local.keys
  authority_id = kestrelon_authority.ca.id
  name         = "jwk-${each.key}"
  type         = "JWK"
  jwk = {
    key = provider::kestrelon::jwk_from_pem(file("${path.module}/keys/${each.value}"))
  }
}

resource "kestrelon_provisioner" "oidc" {
  authority_id = kestrelon_authority.ca.id
  name         = "oidc-wo"
  type         = "OIDC"
  oidc = {
    client_id                = "terraform"
    configuration_endpoint   = "https://idp.example/.well-known/openid-configuration"
    client_secret_wo         = var.oidc_secret
    client_secret_wo_version = 1
  }
}

resource "kestrelon_provisioner_webhook" "bearer" {
  authority_id            = kestrelon_authority.ca.id
  provisioner_id          = kestrelon_provisioner.jwk["ec_p256"].id
  name                    = "enrich-bearer"
  kind                    = "ENRICHING"
  cert_type               = "X509"
  server_type             = "EXTERNAL"
  url                     = "https://hooks.example/enrich"
  bearer_token_wo         = var.bearer_token
  bearer_token_wo_version = %(bearer_version)d%(stored_too)s
}

resource "kestrelon_provisioner_webhook" "basic" {
  authority_id   = kestrelon_authority.ca.id
  provisioner_id = kestrelon_provisioner.jwk["ec_p256"].id
  name           = "enrich-basic"
  kind           = "ENRICHING"
  cert_type      = "SSH"
  server_type    = "EXTERNAL"
  url            = "https://hooks.example/basic"
  basic_auth = {
    username            = "hook-user"
    password_wo         = var.hook_password
    password_wo_version = 1
  }
}

check "root_pinned" {
  assert {
    condition     = kestrelon_authority.ca.fingerprint == provider::kestrelon::certificate_fingerprint(kestrelon_authority.ca.root)
    error_message = "The authority's fingerprint is not that of its root."
  }
}

output "kids" {
  value = { for k, p in kestrelon_provisioner.jwk : k => jsondecode(p.jwk.key).kid }
}
output "root_matches" {
  value = kestrelon_authority.ca.fingerprint == provider::kestrelon::certificate_fingerprint(kestrelon_authority.ca.root)
}
"""

RFC_EXPR = 'provider::kestrelon::jwk_thumbprint(jsonencode({kty = "RSA", e = "AQAB", n = "%s"}))' % RFC_N


def config(**kw):
    values = {"keys": json.dumps(KEYS).replace(":", " ="), "bearer_version": 1, "stored_too": ""}
    values.update(kw)
    return CONFIG % values


def console(ws, expression):
    """One expression through `terraform console`, as a person would type it."""
    p = subprocess.run(["terraform", "console"], input=expression + "\n", cwd=ws.dir, env=ws.env, capture_output=True,
                       text=True, timeout=120)
    # Errors come boxed, coloured and wrapped: one line of plain words.
    err = " ".join(re.sub(r"\x1b\[[0-9;]*m", "", p.stderr).replace("\u2502", " ").split())
    return p.returncode, p.stdout.strip(), err


def openssl_fingerprint(path):
    """openssl's SHA-256 fingerprint, in the platform's form (lower-case hex, no colons)."""
    if shutil.which("openssl"):
        line = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", path],
                              capture_output=True, text=True, check=True).stdout
    else:  # the same openssl's output, saved with the fixture
        with open(os.path.join(FIXTURES, "root.fingerprint")) as f:
            line = f.read()
    return line.strip().split("=", 1)[1].replace(":", "").lower()


def leaks(text):
    return [s for s in SECRETS if s in text]


def sent(mock, path_regex, pick):
    """How often each secret went out in the create bodies on path_regex."""
    counts = {}
    for r in mock.requests("POST", path_regex):
        value = pick(r.get("json") or {})
        if value:
            counts[value] = counts.get(value, 0) + 1
    return counts


def secret_counts(mock):
    counts = {}
    for path, pick in (("/webhooks$", lambda b: b.get("bearerToken")),
                       ("/webhooks$", lambda b: (b.get("basicAuth") or {}).get("password")),
                       ("/provisioners$", lambda b: b.get("clientSecret"))):
        for k, n in sent(mock, path, pick).items():
            counts[k] = counts.get(k, 0) + n
    return {s: counts.get(s, 0) for s in SECRETS}


def functions_and_secrets(check, mock, root, provider_dir):
    ws = Workspace(root, "keys", provider_dir, mock, config(),
                   env={"TF_VAR_bearer_token": BEARER, "TF_VAR_hook_password": PASSWORD, "TF_VAR_oidc_secret": OIDC})
    os.makedirs(os.path.join(ws.dir, "keys"))
    for f in list(KEYS.values()) + ["root.pem", "ed25519.pub"]:
        shutil.copy(os.path.join(FIXTURES, f), os.path.join(ws.dir, "keys", f))
    with open(os.path.join(FIXTURES, "ed25519.jwk")) as f:
        ed25519_jwk = f.read().strip()

    # The functions at the console.
    want_fp = openssl_fingerprint(os.path.join(ws.dir, "keys", "root.pem"))
    for what, expr, want in (
            ("jwk_thumbprint gives the RFC 7638 vector", RFC_EXPR, json.dumps(RFC_THUMBPRINT)),
            ("certificate_fingerprint is openssl's in the platform's form",
             'provider::kestrelon::certificate_fingerprint(file("keys/root.pem"))', json.dumps(want_fp)),
            ("jwk_from_pem gives the public JWK", 'provider::kestrelon::jwk_from_pem(file("keys/ed25519.pub"))',
             json.dumps(ed25519_jwk))):
        rc, out, err = console(ws, expr)
        check(rc == 0 and out == want, "console: " + what, "rc=%d out=%s err=%s" % (rc, out, err[-2000:]))
    rc, out, err = console(ws, 'provider::kestrelon::jwk_from_pem("not a key")')
    check(rc != 0 and 'Invalid value for "pem" parameter: no PEM block found (a "-----BEGIN ...-----" line).' in err
          and "panic" not in err,
          "console: bad input is a function error naming the argument", err[-2000:])

    # A saved plan holds none of the secrets; applying it sends them.
    p = ws.tf("plan", "-out=tfplan")
    check(p.rc == 0, "plan -out with write-only secrets", p.text())
    shown = ws.tf("show", "-json", "tfplan")
    check(shown.rc == 0 and not leaks(shown.stdout), "the saved plan's show -json has no write-only secret",
          str(leaks(shown.stdout)))
    r = ws.tf("apply", "-json", "tfplan")
    check(r.rc == 0, "apply of the saved plan creates everything", r.text())
    no_crash(check, r, "apply")
    check(not any("root_pinned" in json.dumps(d) for d in r.diagnostics("warning")),
          "the check block finds the authority's fingerprint equal to certificate_fingerprint of its root",
          json.dumps(r.diagnostics("warning")))

    with open(os.path.join(ws.dir, "terraform.tfstate")) as f:
        state_text = f.read()
    check(not leaks(state_text), "terraform.tfstate has no write-only secret", str(leaks(state_text)))
    show = ws.tf("show", "-json")
    check(show.rc == 0 and not leaks(show.stdout), "terraform show -json has no write-only secret",
          str(leaks(show.stdout)))
    check(not leaks(r.stdout + r.stderr), "apply output has no write-only secret")
    check(secret_counts(mock) == {s: 1 for s in SECRETS}, "the stand-in received each secret once",
          json.dumps(secret_counts(mock)))

    s = ws.state()
    bearer, basic = s.get("kestrelon_provisioner_webhook.bearer", {}), s.get("kestrelon_provisioner_webhook.basic", {})
    oidc = (s.get("kestrelon_provisioner.oidc", {}).get("oidc") or {})
    check(bearer.get("bearer_token") is None and bearer.get("bearer_token_wo") is None and
          bearer.get("bearer_token_wo_version") == 1 and
          basic.get("basic_auth") == {"username": "hook-user", "password": None, "password_wo": None,
                                      "password_wo_version": 1} and
          oidc.get("client_secret") is None and oidc.get("client_secret_wo") is None and
          oidc.get("client_secret_wo_version") == 1,
          "state: the twins null, their versions kept", json.dumps([bearer, basic, oidc]))

    # The keys as the stand-in took them.
    outputs = json.loads(ws.tf("output", "-json").stdout or "{}")
    posted = {p["json"]["name"]: p["json"].get("key") for p in mock.requests("POST", "/provisioners$")
              if p["json"].get("type") == "JWK"}
    goldens = {}
    for k in KEYS:
        with open(os.path.join(FIXTURES, k + ".jwk")) as f:
            goldens[k] = json.loads(f.read())
    check(all(posted.get("jwk-" + k) == goldens[k] for k in KEYS) and
          all(s.get('kestrelon_provisioner.jwk["%s"]' % k, {}).get("id") for k in KEYS),
          "jwk_from_pem of P-256, P-384, P-521, RSA 2048 and Ed25519 keys made provisioners the stand-in accepted",
          json.dumps(posted))
    check(outputs.get("kids", {}).get("value") == {k: goldens[k]["kid"] for k in KEYS} and
          outputs.get("root_matches", {}).get("value") is True,
          "outputs: each kid is its key's thumbprint; the authority's fingerprint is its root's", json.dumps(outputs))

    no_changes(check, ws, "a plan after apply changes nothing (the write-only values are not compared)")

    # Sending a new token: the version says so, and the webhook is replaced.
    ws.write(config(bearer_version=2))
    p = ws.plan()
    planned = {a: c for a, c in changes(p).items() if c != "no-op"}
    check(p.rc == 2 and planned == {"kestrelon_provisioner_webhook.bearer": "replace"},
          "a bumped bearer_token_wo_version plans one replacement", json.dumps(changes(p)))
    r = ws.apply()
    counts = secret_counts(mock)
    check(r.rc == 0 and counts == {BEARER: 2, PASSWORD: 1, OIDC: 1},
          "the replacement sends the token again, and nothing else", json.dumps(counts) + r.text())
    with open(os.path.join(ws.dir, "terraform.tfstate")) as f:
        check(not leaks(f.read()), "still no write-only secret in the state after the replacement")

    # A twin with its stored attribute.
    ws.write(config(stored_too='\n  bearer_token            = "stored-token"'))
    v = ws.tf("validate", "-json")
    try:
        found = json.loads(v.stdout).get("diagnostics", [])
    except ValueError:
        found = []
    errs = [d for d in found if d.get("summary") == "Invalid Attribute Combination"]
    check(v.rc != 0 and len(errs) == 1 and '"bearer_token" and "bearer_token_wo" cannot both be set' in
          errs[0].get("detail", ""), "validate refuses bearer_token with bearer_token_wo, naming both", v.text())
    ws.write(config(bearer_version=2))


if __name__ == "__main__":
    sys.exit(run(functions_and_secrets))
