#!/usr/bin/env python3
"""kestrelon_provisioner_webhook end to end: the real terraform CLI, the
built provider and the local platform stand-in. The main run manages the
authority and the provisioner in the same configuration; the shorter runs
make them through the stand-in's API, as another tool would.

usage: webhook_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (UUID, Workspace, changes, create_cleanly, destroyed, each_fault, no_changes, no_crash,
                         one_error, plans, recreate, refresh_changes_nothing, run, trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

BEARER = "wh-bearer-0c4e6a1f9d"
PASSWORD = "wh-basic-pw-5b83e2"

WEBHOOKS = """
resource "kestrelon_authority" "ca" {
  name         = "webhook-ca"
  type         = "devops"
  subdomain    = "webhook-ca"
  admin_emails = ["admin@example.com"]
}

resource "kestrelon_provisioner" "jwk" {
  authority_id = kestrelon_authority.ca.id
  name         = "webhook-jwk"
  type         = "JWK"
  jwk = {
    key = jsonencode({
      kty = "EC"
      crv = "P-256"
      x   = "70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0"
      y   = "I7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"
    })
  }
}

resource "kestrelon_collection" "devices" {
  slug = "e2e-webhook-devices"
}

resource "kestrelon_provisioner_webhook" "bearer" {
  authority_id            = kestrelon_authority.ca.id
  provisioner_id          = kestrelon_provisioner.jwk.id
  name                    = "enrich-bearer"
  kind                    = "ENRICHING"
  cert_type               = "%(cert_type)s"
  server_type             = "EXTERNAL"
  url                     = "https://hooks.example/enrich"
  bearer_token            = "%(bearer)s"
  disable_tls_client_auth = true
}

resource "kestrelon_provisioner_webhook" "basic" {
  authority_id   = kestrelon_authority.ca.id
  provisioner_id = kestrelon_provisioner.jwk.id
  name           = "enrich-basic"
  kind           = "ENRICHING"
  cert_type      = "SSH"
  server_type    = "EXTERNAL"
  url            = "https://hooks.example/basic"
  basic_auth = {
    username = "hook-user"
    password = "%(password)s"
  }
}

resource "kestrelon_provisioner_webhook" "hosted" {
  authority_id    = kestrelon_authority.ca.id
  provisioner_id  = kestrelon_provisioner.jwk.id
  name            = "%(hosted_name)s"
  kind            = "ENRICHING"
  cert_type       = "ALL"
  server_type     = "HOSTED_ATTESTATION"
  collection_slug = kestrelon_collection.devices.slug
}

data "kestrelon_provisioner_webhook" "by_name" {
  authority_id   = kestrelon_authority.ca.id
  provisioner_id = kestrelon_provisioner.jwk.id
  name           = kestrelon_provisioner_webhook.bearer.name
}

data "kestrelon_provisioner_webhook" "by_id" {
  authority_id   = kestrelon_authority.ca.id
  provisioner_id = kestrelon_provisioner.jwk.id
  id             = kestrelon_provisioner_webhook.hosted.id
}
"""

SINGLE = """
resource "kestrelon_provisioner_webhook" "%(label)s" {
  authority_id   = "%(aid)s"
  provisioner_id = "%(pid)s"
  name           = "%(name)s"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://hooks.example/%(name)s"
}
"""


def parents(check, mock, name):
    """An authority and a JWK provisioner under it, made through the API."""
    status, ca = mock.api("POST", "/authorities", {"name": name, "subdomain": name, "type": "devops",
                                                   "adminEmails": ["admin@example.com"]})
    if not check(status == 201, "authority %s made through the API" % name, json.dumps(ca)):
        return None, None
    status, p = mock.api("POST", "/authorities/%s/provisioners" % ca["id"],
                         {"name": "jwk-" + name, "type": "JWK", "key": {"kty": "EC", "crv": "P-256"}})
    if not check(status == 201, "provisioner made through the API", json.dumps(p)):
        return None, None
    return ca["id"], p["id"]


def stored_webhooks(mock):
    """The stand-in's webhooks by name, secrets and credentials included."""
    _, objects = mock.control("GET", "objects")
    return {w["name"]: w for w in objects.get("webhooks", [])}


def lifecycle(check, mock, root, provider_dir):
    values = {"cert_type": "X509", "bearer": BEARER, "password": PASSWORD, "hosted_name": "attest"}
    ws = Workspace(root, "webhook", provider_dir, mock, WEBHOOKS % values)
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the authority, the provisioner, a webhook of each server type and reads "
          "the data sources", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    aid = s.get("kestrelon_authority.ca", {}).get("id")
    pid = s.get("kestrelon_provisioner.jwk", {}).get("id")
    bearer, basic, hosted = (s.get("kestrelon_provisioner_webhook." + n, {}) for n in ("bearer", "basic", "hosted"))
    platform = stored_webhooks(mock)
    secret = bearer.get("secret") or ""
    check(re.fullmatch(UUID, bearer.get("id", "")) and bearer.get("authority_id") == aid and
          bearer.get("provisioner_id") == pid and secret and
          secret == platform.get("enrich-bearer", {}).get("secret") and bearer.get("bearer_token") == BEARER and
          bearer.get("disable_tls_client_auth") is True and bearer.get("basic_auth") is None and
          bearer.get("url") == "https://hooks.example/enrich",
          "external webhook: id, parents, the secret of the create reply and the configured token",
          json.dumps(bearer))
    check(basic.get("basic_auth") == {"username": "hook-user", "password": PASSWORD, "password_wo": None,
                                    "password_wo_version": None} and basic.get("secret") and
          basic.get("secret") != secret and basic.get("bearer_token") is None,
          "external webhook with basic auth has its own secret", json.dumps(basic))
    check(hosted.get("secret") is None and hosted.get("collection_slug") == "e2e-webhook-devices" and
          hosted.get("url", "").startswith("https://") and hosted.get("bearer_token") is None,
          "hosted webhook: url from the platform, no secret", json.dumps(hosted))
    by_name, by_id = s.get("data.kestrelon_provisioner_webhook.by_name", {}), \
        s.get("data.kestrelon_provisioner_webhook.by_id", {})
    check(by_name.get("id") == bearer.get("id") and by_name.get("disable_tls_client_auth") is True and
          by_id.get("name") == "attest" and by_id.get("url") == hosted.get("url") and
          by_id.get("disable_tls_client_auth") is False and "secret" not in by_name,
          "data sources find the webhooks by name and by id", json.dumps([by_name, by_id]))

    posts = {p["json"]["name"]: p["json"] for p in mock.requests("POST", "/webhooks$")}
    check(posts.get("enrich-bearer") == {"bearerToken": BEARER, "certType": "X509", "disableTLSClientAuth": True,
                                         "id": "", "kind": "ENRICHING", "name": "enrich-bearer", "secret": "",
                                         "serverType": "EXTERNAL", "url": "https://hooks.example/enrich"} and
          posts.get("attest") == {"certType": "ALL", "collectionSlug": "e2e-webhook-devices", "id": "",
                                  "kind": "ENRICHING", "name": "attest", "secret": "",
                                  "serverType": "HOSTED_ATTESTATION", "url": ""},
          "create bodies as sent", json.dumps(posts))

    # Nothing secret reaches Terraform's log or its output.
    log = trace_log(r)
    leaked = [name for name, v in (("bearer token", BEARER), ("password", PASSWORD), ("secret", secret),
                                   ("other secret", basic.get("secret") or "<none>")) if v and v in log]
    check(not leaked and 'create webhook "" resource' in log and '"name":"enrich-bearer"' in log,
          "trace log has the create bodies and lines, and no credential or secret", "%s; log at %s" % (leaked, r.log))
    check(BEARER not in r.stdout and PASSWORD not in r.stdout and secret not in r.stdout,
          "apply output shows no credential or secret")

    refresh_changes_nothing(check, ws)
    after = ws.state().get("kestrelon_provisioner_webhook.bearer", {})
    check(after.get("secret") == secret and after.get("bearer_token") == BEARER,
          "the secret and the token are kept across a refresh, which never returns them", json.dumps(after))

    # Any configured change replaces the webhook.
    for what, change in (("cert_type", {"cert_type": "ALL"}), ("bearer_token", {"bearer": "other-token"}),
                         ("basic_auth.password", {"password": "other-pw"}), ("name", {"hosted_name": "attest-2"})):
        ws.write(WEBHOOKS % dict(values, **change))
        p = ws.plan()
        planned = {a: c for a, c in changes(p).items() if c != "no-op" and not a.startswith("data.")}
        check(p.rc == 2 and len(planned) == 1 and list(planned.values()) == ["replace"],
              "a new %s plans one replacement" % what, json.dumps(changes(p)))
    ws.write(WEBHOOKS % dict(values, cert_type="SSH"))
    r = ws.apply()
    new = ws.state().get("kestrelon_provisioner_webhook.bearer", {})
    platform = stored_webhooks(mock)
    check(r.rc == 0 and new.get("id") != bearer.get("id") and new.get("cert_type") == "SSH" and
          new.get("secret") and new.get("secret") != secret and
          platform.get("enrich-bearer", {}).get("id") == new.get("id") and
          mock.api("GET", "/authorities/%s/provisioners/%s/webhooks/%s" % (aid, pid, bearer["id"]))[0] == 404,
          "replacement deletes the old webhook and stores the new one's secret", r.text() + json.dumps(new))
    no_changes(check, ws, "no changes after the replacement")

    # Gone behind Terraform's back: removed on refresh and planned again.
    path = "/api/authorities/%s/provisioners/%s/webhooks/%s" % (aid, pid, hosted["id"])
    check(mock.delete_behind_terraform(path) == 204, "stand-in deletes the hosted webhook")
    plans(check, ws, "kestrelon_provisioner_webhook.hosted", "create", "a webhook gone from the platform is planned again")
    recreate(check, ws)

    destroyed(check, ws, "destroy empties the state")
    check(stored_webhooks(mock) == {}, "destroy deletes every webhook on the platform")


def rules(check, mock, root, provider_dir):
    """The platform's refusals reach the user as response errors."""
    aid, pid = parents(check, mock, "rules-ca")
    if aid is None:
        return
    ws = Workspace(root, "webhook-rules", provider_dir, mock, """
resource "kestrelon_provisioner_webhook" "bad" {
  authority_id   = "%s"
  provisioner_id = "%s"
  name           = "hosted-with-token"
  kind           = "ENRICHING"
  cert_type      = "ALL"
  server_type    = "HOSTED_ATTESTATION"
  bearer_token   = "%s"
}
""" % (aid, pid, BEARER))
    r = ws.apply()
    one_error(check, r, "Kestrelon API Response Error",
              r'Request "%s" received status 400: bearerToken is only for EXTERNAL webhooks' % UUID,
              "a hosted webhook with a bearer token is refused with the platform's message")
    no_crash(check, r, "refused create")
    check(ws.state() == {} and stored_webhooks(mock).get("hosted-with-token") is None, "nothing stored")
    check(BEARER not in r.stdout + r.stderr, "the refused token is not shown")


def imports(check, mock, root, provider_dir):
    aid, pid = parents(check, mock, "import-ca")
    if aid is None:
        return
    status, made = mock.api("POST", "/authorities/%s/provisioners/%s/webhooks" % (aid, pid),
                            {"name": "made-elsewhere", "kind": "ENRICHING", "certType": "X509",
                             "serverType": "EXTERNAL", "url": "https://hooks.example/made-elsewhere"})
    if not check(status == 201, "webhook made outside Terraform", json.dumps(made)):
        return
    ws = Workspace(root, "webhook-import", provider_dir, mock,
                   SINGLE % {"label": "imp", "aid": aid, "pid": pid, "name": "made-elsewhere"})
    gets = len(mock.requests("GET", "/webhooks/"))
    bad = [("%s/%s" % (aid, pid), r'Import ID must be "<authority_id>/<provisioner_id>/<name>"'),
           ("%s/%s/made-elsewhere/x" % (aid, pid), r'Import ID must be "<authority_id>/<provisioner_id>/<name>"'),
           ("not-a-uuid/%s/made-elsewhere" % pid, r'Import authority_id "not-a-uuid" is not a valid UUID')]
    for import_id, detail in bad:
        r = ws.tf("import", "-input=false", "kestrelon_provisioner_webhook.imp", import_id)
        errors = "Invalid import ID" in r.stderr and re.search(detail.replace('"', '\\\\?"'), r.stderr) is not None
        check(r.rc != 0 and errors, "import %r is refused with a clear error" % import_id, r.text())
        no_crash(check, r, "bad import ID")
    check(len(mock.requests("GET", "/webhooks/")) == gets and ws.state() == {},
          "a refused import ID sends nothing and stores nothing")

    # Imported by "<authority_id>/<provisioner_id>/<name>", with the provisioner's name or id.
    r = ws.tf("import", "-input=false", "kestrelon_provisioner_webhook.imp", "%s/%s/made-elsewhere" % (aid, pid))
    s = ws.state().get("kestrelon_provisioner_webhook.imp", {})
    check(r.rc == 0 and s.get("id") == made["id"] and s.get("authority_id") == aid and s.get("provisioner_id") == pid
          and s.get("name") == "made-elsewhere" and s.get("secret") is None and
          s.get("url") == "https://hooks.example/made-elsewhere",
          "import fills the state from the platform; the secret, returned only once, is null", r.text() + json.dumps(s))
    no_changes(check, ws, "plan after import shows no changes")
    destroyed(check, ws, "imported webhook destroyed")
    check(mock.api("GET", "/authorities/%s/provisioners/%s/webhooks/made-elsewhere" % (aid, pid))[0] == 404,
          "destroy deletes it on the platform")

    p = Workspace(root, "webhook-missing", provider_dir, mock, """
data "kestrelon_provisioner_webhook" "missing" {
  authority_id   = "%s"
  provisioner_id = "%s"
  name           = "nope"
}
""" % (aid, pid)).plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading webhook <null>: webhook nope not found' % UUID + FIRST_404,
              "a missing webhook in the data source is an error with status 404")
    no_crash(check, p, "missing data source")


def faults(check, mock, root, provider_dir):
    aid, pid = parents(check, mock, "fault-ca")
    if aid is None:
        return
    ws = Workspace(root, "webhook-faults", provider_dir, mock,
                   SINGLE % {"label": "f", "aid": aid, "pid": pid, "name": "fault-hook"})
    hooks = "^/api/authorities/%s/provisioners/%s/webhooks$" % (aid, pid)
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500: boom' % UUID),
        (dict(status=201, body="not JSON", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal webhook "fault-hook": .+'),
        (dict(status=201, body="{}"), "Kestrelon API Client Error",
         r'Failed to unmarshal webhook "fault-hook": the reply has no "id"'),
        (dict(drop=True, count=1), "Kestrelon API Client Error", r'Failed to create webhook "fault-hook": .+'),
    ]
    each_fault(check, mock, ws, "create", "POST", hooks, create, ws.apply, {}, "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    hook_id = before["kestrelon_provisioner_webhook.f"]["id"]
    one = "^/api/authorities/%s/provisioners/%s/webhooks/%s$" % (aid, pid, hook_id)
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading webhook "%s": boom' % (UUID, hook_id)),
        (dict(status=200, body='{"id":"00000000-0000-4000-8000-000000000000","name":"fault-hook"}'),
         "Kestrelon API Client Error",
         r'Failed to unmarshal webhook "%s": the reply is for id "00000000-0000-4000-8000-000000000000", '
         r'not "%s"' % (hook_id, hook_id)),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read webhook "%s": .+' % hook_id),
    ]
    each_fault(check, mock, ws, "read", "GET", one, read, ws.refresh, before, "state unchanged after a failed read")

    deletes = len(mock.requests("DELETE"))
    mock.fault(method="DELETE", path_regex=one, status=404, body='{"message":"gone"}')
    r = ws.tf("apply", "-destroy", "-refresh=false", "-auto-approve", "-json")
    one_error(check, r, "Kestrelon API Response Error",
              r'Request "%s" received status 404 deleting webhook "%s": gone' % (UUID, hook_id) + FIRST_404,
              "a 404 on delete is an error")
    check(ws.state() == before and len(mock.requests("DELETE")) == deletes + 1,
          "it stays in the state after the failed delete")
    mock.clear_faults()
    destroyed(check, ws, "destroy without faults")


if __name__ == "__main__":
    sys.exit(run(lifecycle, rules, imports, faults))
