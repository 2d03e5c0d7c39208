#!/usr/bin/env python3
"""What a user of the released provider meets beyond the resources, through
the real terraform CLI against the local platform stand-in:

- every request carries the User-Agent "terraform-provider-kestrelon/<v>
  Terraform/<terraform version>", and the debug log has one line per request
  and per reply (method, URL, status, X-Request-Id, duration) without the
  token;
- a configuration without any credential gets the warning naming
  bearer_token, KESTRELON_API_TOKEN and client_certificate;
- every importable resource, given only an `import` block, gets generated
  configuration (plan -generate-config-out) that imports with no other change
  and plans nothing afterwards;
- an authority imported with issuer blocks in its configuration keeps the CA
  with the lifecycle setting its documentation shows.

usage: shipping_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import TOKEN, UUID, Workspace, changes, no_changes, no_crash, run, trace_log

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples")


def terraform_version():
    p = subprocess.run(["terraform", "version", "-json"], capture_output=True, text=True, timeout=60)
    return json.loads(p.stdout)["terraform_version"]


def transport(check, mock, root, provider_dir):
    ws = Workspace(root, "transport", provider_dir, mock, """
resource "kestrelon_collection" "c" {
  slug         = "agents"
  display_name = "Agents"
}
""")
    r = ws.apply(log_level="debug")
    check(r.rc == 0, "apply with debug logging", r.text())
    no_crash(check, r, "debug apply")
    sent = mock.requests(path_regex="^/api/")
    want = re.escape("terraform-provider-kestrelon/") + r"\d+\.\d+\.\d+\S* " + re.escape(
        "Terraform/" + terraform_version())
    agents = sorted({req["headers"].get("User-Agent", "") for req in sent})
    check(sent and all(re.fullmatch(want, a) for a in agents), "every request carries the User-Agent", agents)

    log = trace_log(r)
    replies = [l for l in log.splitlines() if "Received HTTP response" in l]
    requests = [l for l in log.splitlines() if "Sending HTTP request" in l]
    check(len(requests) == len(sent) and len(replies) == len(sent),
          "one debug line per request and per reply", "%d sent, %d/%d lines" % (len(sent), len(requests),
                                                                               len(replies)))
    post = [l for l in replies if "http_method=POST" in l]
    check(len(post) == 1 and
          re.search(r"http_url=http://127\.0\.0\.1:\d+/api/collections\b", post[0]) and
          "http_status=201" in post[0] and re.search(r"x_request_id=" + UUID, post[0]) and
          re.search(r"http_duration_ms=\d+\.\d{3}", post[0]),
          "the create's reply line: method, URL, status, request ID, duration", post)
    debug_lines = [l for l in log.splitlines() if "[DEBUG]" in l and "provider." in l]
    check(TOKEN not in log and "Bearer" not in log, "no token or Authorization value in the debug log",
          [l for l in debug_lines if TOKEN in l or "Bearer" in l][:3])
    check(ws.destroy().rc == 0, "destroy")

    # Without any credential: a warning at Configure, and the run goes on to
    # the platform's refusal.
    bare = Workspace(root, "no-credentials", provider_dir, mock, """
data "kestrelon_collection" "c" {
  slug = "agents"
}
""")
    env = dict(bare.env)
    del env["KESTRELON_API_TOKEN"]
    bare.env = env
    r = bare.tf("plan", "-json")
    warnings = r.diagnostics("warning")
    ours = [w for w in warnings if w.get("summary") == "Missing Kestrelon API credentials"]
    check(len(ours) == 1 and all(n in ours[0].get("detail", "") for n in
                                 ("bearer_token", "KESTRELON_API_TOKEN", "client_certificate")),
          "no credential: one warning naming bearer_token, KESTRELON_API_TOKEN and client_certificate",
          json.dumps(warnings))
    check(r.rc != 0 and len(r.diagnostics()) == 1, "and the platform's refusal is still the error", r.text())
    no_crash(check, r, "plan without credentials")


def read_fixture(name):
    with open(os.path.join(EXAMPLES, "resources", "kestrelon_attestation_authority", name)) as f:
        return f.read()


OBJECTS = """
resource "kestrelon_authority" "a" {
  name              = "Imported CA"
  type              = "advanced"
  subdomain         = "imported"
  active_revocation = %(revocation)s
  admin_emails      = ["pki@example.com"]
  root_issuer = {
    name        = "Imported Root"
    key_version = "EC_SIGN_P384_SHA384"
  }
}
resource "kestrelon_collection" "c" {
  slug         = "imported"
  display_name = "Imported"
}
resource "kestrelon_collection_instance" "i" {
  collection_slug = kestrelon_collection.c.slug
  id              = "dev-1"
  data            = jsonencode({ owner = "ops", tags = ["a", "b"] })
  depends_on      = [kestrelon_collection.c]
}
resource "kestrelon_attestation_authority" "t" {
  name                   = "Imported TPMs"
  attestor_roots         = %(roots)s
  attestor_intermediates = %(intermediates)s
}
"""


# Objects that exist only once their resources are part of the provider.
PROVISIONER = """
resource "kestrelon_provisioner" "p" {
  authority_id = kestrelon_authority.a.id
  name         = "imported-acme"
  type         = "ACME"
  acme = {
    challenges  = ["http-01"]
    require_eab = true
  }
}
"""
WEBHOOK = """
resource "kestrelon_provisioner_webhook" "w" {
  authority_id   = kestrelon_authority.a.id
  provisioner_id = kestrelon_provisioner.p.id
  name           = "imported-hook"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://hooks.example.com/kestrelon"
}
"""


# Configurations of imported objects that set what the platform never
# returns, and the ignore_changes their pages show.
KEPT_BY_IGNORE_CHANGES = [
    ("kestrelon_authority.a", """  name              = "Imported CA"
  type              = "advanced"
  subdomain         = "imported"
  active_revocation = false
  admin_emails      = ["pki@example.com"]
  root_issuer = {
    name        = "Imported Root"
    key_version = "EC_SIGN_P384_SHA384"
  }
""", "root_issuer, intermediate_issuer, active_revocation"),
    ("kestrelon_provisioner_webhook.w", """  authority_id   = "%(authority_id)s"
  provisioner_id = "%(provisioner_id)s"
  name           = "imported-hook"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://hooks.example.com/kestrelon"
  bearer_token   = "hook-token"
""", "collection_slug, bearer_token, basic_auth"),
]


def resource_types(ws):
    p = ws.tf("providers", "schema", "-json")
    doc = json.loads(p.stdout) if p.rc == 0 else {}
    return set(doc.get("provider_schemas", {}).get("registry.terraform.io/kestrelon/kestrelon", {})
               .get("resource_schemas", {}))


def importable_types():
    """The resources whose examples show an import."""
    d = os.path.join(EXAMPLES, "resources")
    return {t for t in os.listdir(d) if os.path.exists(os.path.join(d, t, "import.sh"))}


def hcl_text(s):
    return json.dumps(s)  # a JSON string is an HCL string


def generate_config(check, mock, root, provider_dir):
    text = OBJECTS % {"revocation": "false", "roots": hcl_text(read_fixture("tpm-roots.pem")),
                      "intermediates": hcl_text(read_fixture("tpm-intermediates.pem"))}
    owner = Workspace(root, "owner", provider_dir, mock, text)
    types = resource_types(owner)
    if "kestrelon_provisioner" in types:
        text += PROVISIONER
        if "kestrelon_provisioner_webhook" in types:
            text += WEBHOOK
    owner.write(text)
    r = owner.apply()
    if not check(r.rc == 0, "objects to import exist (the examples' PEM fixtures are accepted)", r.text()):
        return
    s = owner.state()
    authority_id = s["kestrelon_authority.a"]["id"]
    ids = {
        "kestrelon_authority.a": authority_id,
        "kestrelon_collection.c": "imported",
        "kestrelon_collection_instance.i": "imported/dev-1",
        "kestrelon_attestation_authority.t": s["kestrelon_attestation_authority.t"]["id"],
    }
    if "kestrelon_provisioner.p" in s:
        ids["kestrelon_provisioner.p"] = authority_id + "/imported-acme"
    if "kestrelon_provisioner_webhook.w" in s:
        ids["kestrelon_provisioner_webhook.w"] = "%s/%s/imported-hook" % (authority_id,
                                                                         s["kestrelon_provisioner.p"]["id"])
    covered = {addr.split(".")[0] for addr in ids}
    check(importable_types() <= covered, "every resource with an import example is covered here",
          sorted(importable_types() - covered))

    # Each resource on its own: only an import block, then generated configuration.
    for addr, import_id in ids.items():
        ws = Workspace(root, "gen-" + addr.split(".")[0], provider_dir, mock,
                       'import {\n  to = %s\n  id = "%s"\n}\n' % (addr, import_id))
        p = ws.tf("plan", "-json", "-generate-config-out=generated.tf")
        generated = os.path.join(ws.dir, "generated.tf")
        check(p.rc == 0 and os.path.exists(generated), "%s: plan -generate-config-out writes configuration" % addr,
              p.text())
        if not os.path.exists(generated):
            continue
        p = ws.plan()
        acts = changes(p)
        check(p.rc in (0, 2) and acts.get(addr) == "import" and len(acts) == 1,
              "%s: the generated configuration only imports" % addr, json.dumps(acts) + "\n" + p.text())
        r = ws.apply()
        check(r.rc == 0, "%s: import applied" % addr, r.text())
        no_changes(check, ws, "%s: then no changes" % addr)

    # The documented shapes for what an import cannot read back: with the
    # lifecycle setting the page shows the import changes nothing, without it
    # the same configuration replaces the object.
    for addr, body, ignored in KEPT_BY_IGNORE_CHANGES:
        if addr not in ids:
            continue
        ws = Workspace(root, "kept-" + addr.split(".")[0], provider_dir, mock)
        for lifecycle, want in ((True, "import"), (False, "replace")):
            extra = "  lifecycle {\n    ignore_changes = [%s]\n  }\n" % ignored if lifecycle else ""
            ws.write('import {\n  to = %s\n  id = "%s"\n}\nresource "%s" "%s" {\n%s%s}\n' % (
                addr, ids[addr], addr.split(".")[0], addr.split(".")[1], body % {"authority_id": authority_id,
                         "provisioner_id": s.get("kestrelon_provisioner.p", {}).get("id", "")},
                extra))
            p = ws.plan()
            check(changes(p).get(addr) == want, "%s with what is not read back, %s ignore_changes: %s" % (
                addr, "with" if lifecycle else "without", want), json.dumps(changes(p)) + "\n" + p.text())
    check(owner.destroy().rc == 0, "destroy the imported objects")


if __name__ == "__main__":
    raise SystemExit(run(transport, generate_config))
