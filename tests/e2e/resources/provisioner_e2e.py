#!/usr/bin/env python3
"""kestrelon_provisioner end to end: the real terraform CLI, the built
provider and the local platform stand-in, for each of the eight types.

usage: provisioner_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (RFC3339_SECONDS, UUID, Workspace, changes, destroyed, no_changes, no_crash, one_error,
                         refresh_changes_nothing, run, self_signed_pem, trace_log)

# Refused at plan time: the diagnostic points at the jwk line and says where.
AT_KEY = r"\. At jwk\.key\."
# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

SECRET = "oidc-client-secret-5b0e1f7a"
P256 = {"kty": "EC", "crv": "P-256", "x": "70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0",
        "y": "I7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"}
TYPES = ["jwk", "oidc", "acme", "acme_attestation", "x5c", "aws", "gcp", "azure"]


def hcl(text):
    return json.dumps(text)  # a JSON string literal is a valid HCL string literal here


def config(auth, roots, canonical=False, renewal="false", imports=False):
    """All eight provisioners. The written forms differ from what the platform
    returns (pretty key, blanks and unsorted keys in template data, 1h and 5m)
    unless `canonical`; `renewal` is the claims value a change flips."""
    key = json.dumps(P256, sort_keys=True, separators=(",", ":")) if canonical else json.dumps(P256, indent=2)
    data = '{"app":1,"zone":"a"}' if canonical else '{ "zone": "a", "app": 1 }'
    hour, five = ("1h0m0s", "5m0s") if canonical else ("1h", "5m")
    blocks = {
        "jwk": 'jwk = {\n    key = %s\n  }' % hcl(key),
        "oidc": 'oidc = {\n    client_id = "kestrelon"\n    client_secret = "%s"\n'
                '    configuration_endpoint = "https://idp.example.com/.well-known/openid-configuration"\n'
                '    admins = ["admin@example.com"]\n    domains = ["example.com"]\n  }' % SECRET,
        "acme": 'acme = {\n    challenges = ["http-01", "dns-01"]\n    require_eab = true\n  }\n'
                '  options = {\n    x509 = {\n      template = "{{ toJson .Insecure.CR }}"\n'
                '      template_data = %s\n    }\n  }' % hcl(data),
        "acme_attestation": 'acme_attestation = {\n    attestation_formats = ["apple", "vorn"]\n  }',
        "x5c": 'x5c = {\n    roots = [%s]\n  }\n  options = {}' % hcl(roots),
        "aws": 'aws = {\n    accounts = ["123456789012"]\n    instance_age = "%s"\n'
               '    disable_custom_sans = false\n  }' % five,
        "gcp": 'gcp = {\n    project_ids = ["proj-1"]\n    service_accounts = []\n    instance_age = "%s"\n  }' % hour,
        "azure": 'azure = {\n    tenant_id = "b17c6a4b-7c62-4a6e-8cf1-6a5d3f5e9a10"\n'
                 '    resource_groups = ["rg-1"]\n    audience = "https://management.azure.com/"\n  }',
    }
    out = []
    for t in TYPES:
        if imports:
            out.append('import {\n  to = kestrelon_provisioner.%s\n  id = "%s/e2e-%s"\n}\n' %
                       (t, auth, t.replace("_", "-")))
        out.append('''resource "kestrelon_provisioner" "%(t)s" {
  authority_id = "%(auth)s"
  name         = "e2e-%(name)s"
  type         = "%(type)s"
  claims = {
    disable_renewal       = %(renewal)s
    min_tls_cert_duration = "%(five)s"
    max_tls_cert_duration = "%(hour)s"
  }
  %(block)s
}
''' % {"t": t, "auth": auth, "name": t.replace("_", "-"), "type": t.upper(), "renewal": renewal, "five": five,
       "hour": hour, "block": blocks[t]})
    return "\n".join(out)


DATA = """
data "kestrelon_provisioner" "by_name" {
  authority_id = "%(auth)s"
  name         = kestrelon_provisioner.aws.name
}

data "kestrelon_provisioner" "by_id" {
  authority_id = "%(auth)s"
  id           = kestrelon_provisioner.oidc.id
}
"""


def make_authority(check, mock, subdomain):
    status, made = mock.api("POST", "/authorities", {
        "name": "Provisioner CA", "type": "devops", "subdomain": subdomain, "adminEmails": ["admin@example.com"]})
    check(status == 201, "authority made outside Terraform", json.dumps(made))
    return made["id"]


def lifecycle(check, mock, root, provider_dir):
    auth = make_authority(check, mock, "prov-ca")
    roots = self_signed_pem(root, "x5c-root")
    ws = Workspace(root, "provisioners", provider_dir, mock, config(auth, roots) + DATA % {"auth": auth})
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates a provisioner of each of the eight types", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    for t in TYPES:
        p = s.get("kestrelon_provisioner." + t, {})
        blocks = [b for b in TYPES if p.get(b) is not None]
        check(re.fullmatch(UUID, p.get("id") or "") is not None and p.get("type") == t.upper() and blocks == [t] and
              re.fullmatch(RFC3339_SECONDS, p.get("created_at") or "") is not None and
              p.get("claims", {}).get("min_tls_cert_duration") == "5m",
              "%s: state holds its own block, the ID and the configured durations" % t, json.dumps(p))
    check(s["kestrelon_provisioner.jwk"]["jwk"]["key"] == json.dumps(P256, indent=2),
          "jwk: the pretty-printed key stays as written")
    check(s["kestrelon_provisioner.acme"]["options"]["x509"]["template_data"] == '{ "zone": "a", "app": 1 }',
          "acme: template data stays as written")
    check(s["kestrelon_provisioner.acme_attestation"]["acme_attestation"]["force_cn"] is False and
          s["kestrelon_provisioner.acme"]["acme"]["force_cn"] is False, "force_cn defaults to false")
    stored = mock.api("GET", "/authorities/%s/provisioners/e2e-aws" % auth)[1]
    check(stored.get("instanceAge") == "5m0s" and stored["claims"].get("maxTLSCertDuration") == "1h0m0s",
          "the platform normalised the durations", json.dumps(stored))
    posts = mock.requests("POST", "^/api/authorities/[^/]+/provisioners$")
    jwk_body = [p["json"] for p in posts if p["json"].get("type") == "JWK"]
    check(jwk_body and jwk_body[0].get("encryptedKey") == "" and jwk_body[0].get("id") == "" and
          jwk_body[0].get("key") == P256, "jwk create body: empty encryptedKey and id, the key as an object",
          json.dumps(jwk_body))
    log = trace_log(r)
    check(SECRET not in log and 'create provisioner "" resource' in log and '"clientID":"kestrelon"' in log,
          "trace log has the create bodies and lines, never the OIDC client secret", "log at " + r.log)
    check(SECRET not in r.stdout, "apply output hides the client secret")
    by_name, by_id = s.get("data.kestrelon_provisioner.by_name", {}), s.get("data.kestrelon_provisioner.by_id", {})
    check(by_name.get("id") == s["kestrelon_provisioner.aws"]["id"] and by_name["aws"]["instance_age"] == "5m0s" and
          by_name["aws"]["disable_custom_sans"] is None and by_name["claims"]["disable_renewal"] is None and
          by_name["claims"]["max_tls_cert_duration"] == "1h0m0s",
          "data source by name: the platform's texts, null for false", json.dumps(by_name))
    check(by_id.get("name") == "e2e-oidc" and by_id["oidc"]["admins"] == ["admin@example.com"] and
          by_id["oidc"]["client_secret"] == SECRET, "data source by id", json.dumps(by_id))

    refresh_changes_nothing(check, ws)

    # A change inside claims replaces every provisioner.
    ws.write(config(auth, roots, renewal="true") + DATA % {"auth": auth})
    p = ws.plan()
    planned = changes(p)
    check(p.rc == 2 and all(planned.get("kestrelon_provisioner." + t) == "replace" for t in TYPES),
          "a change inside claims plans a replacement of each", json.dumps(planned))
    ws.write(config(auth, roots) + DATA % {"auth": auth})

    # Forgotten, then imported by "<authority_id>/<name>". Only the platform's
    # own spellings compare equal afterwards, so the imported configuration
    # writes them.
    for t in TYPES:
        ws.tf("state", "rm", "kestrelon_provisioner." + t)
    ws.write(config(auth, roots, canonical=True, imports=True))
    r = ws.apply()
    s = ws.state()
    check(r.rc == 0 and all(s.get("kestrelon_provisioner." + t, {}).get("id") for t in TYPES),
          "import blocks bring all eight back by authority ID and name", r.text())
    gets = mock.requests("GET", "^/api/authorities/[^/]+/provisioners/e2e-aws$")
    check(len(gets) >= 1, "the import reads the provisioner by name")
    no_changes(check, ws, "plan after the import shows no changes")
    check(s.get("kestrelon_provisioner.oidc", {}).get("oidc", {}).get("client_secret") == SECRET and
          s.get("kestrelon_provisioner.jwk", {}).get("jwk", {}).get("key") ==
          json.dumps(P256, sort_keys=True, separators=(",", ":")),
          "imported state holds the platform's key and the secret", json.dumps(s.get("kestrelon_provisioner.jwk")))
    hostile_reply(check, mock, ws, auth, s["kestrelon_provisioner.x5c"]["id"])
    ws.write(config(auth, roots, canonical=True))
    destroyed(check, ws, "destroy removes all eight")
    check(mock.api("GET", "/authorities/%s/provisioners" % auth)[1] == [], "the platform holds no provisioner")


def hostile_reply(check, mock, ws, auth, pid):
    """A platform answering a read with terminal escapes in the name and an
    unknown type: the plan shows the error with the text escaped and cut, and
    not one ESC or BEL byte reaches the terminal."""
    hostile = "\x1b[2J\x1b[31mEVIL\x07\u202e" + "N" * 20000
    mock.fault(method="GET", path_regex="^/api/authorities/%s/provisioners/%s$" % (auth, pid), status=200,
               body=json.dumps({"id": pid, "name": hostile, "type": "BOGUS" + hostile}), count=-1)
    p = ws.tf("plan")
    mock.clear_faults()
    out = p.stdout + p.stderr
    check(p.rc != 0 and "\x1b" not in out and "\x07" not in out and "\u202e" not in out,
          "plan with a hostile reply writes no ESC, BEL or bidi override", repr(out[-600:]))
    flat = re.sub(r"[\s\u2502]", "", out)  # the text as Terraform wraps it in its box
    check("\\x1b[2J\\x1b[31mEVIL\\x07\\u202e" in flat and "morebytesnotshown]" in flat and len(out) < 30000,
          "the error shows the text escaped and cut", repr(out[-600:]))


BAD = {
    "not a JWK": ('jwk = { key = %s }' % hcl('{"kid":"k1","use":"sig"}'), "JWK", "Kestrelon API Client",
                  re.escape('invalid JSON Web Key: "kty" is missing') + AT_KEY),
    "point off the curve": ('jwk = { key = %s }' % hcl(json.dumps(dict(
        P256, y="J7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"))), "JWK", "Kestrelon API Client",
        re.escape("invalid JSON Web Key: the point is not on the curve P-256") + AT_KEY),
    "template data not JSON": ('x5c = { roots = ["x"] }\n  options = { ssh = { template_data = "{oops" } }', "X5C",
                               "Kestrelon API Client", r"invalid character .+"),
    "SCEP": ("", "SCEP", "Kestrelon Invalid Provisioner",
             re.escape("Unknown type for provisioner bad") + r"\. The type \"SCEP\" is not one this provider manages; .+"),
}


def bad_input(check, mock, root, provider_dir):
    auth = make_authority(check, mock, "prov-bad")
    for what, (block, typ, summary, detail) in BAD.items():
        ws = Workspace(root, "bad-" + what.replace(" ", "-"), provider_dir, mock,
                       'resource "kestrelon_provisioner" "bad" {\n  authority_id = "%s"\n  name = "bad"\n'
                       '  type = "%s"\n  %s\n}\n' % (auth, typ, block))
        before = len(mock.requests("POST"))
        r = ws.apply()
        one_error(check, r, summary, detail, "%s: a clear diagnostic" % what)
        no_crash(check, r, what)
        check(len(mock.requests("POST")) == before and ws.state() == {}, "%s: nothing sent, no state" % what)

    # The data source: a missing provisioner is an error, and so is a lookup
    # by neither ID nor name, which sends nothing.
    for what, body, detail in [
            ("missing", 'name = "nope"',
             r'Request "%s" received status 404 reading provisioner nope: provisioner nope not found' % UUID +
             FIRST_404),
            ("no key", "", re.escape("Failed to read provisioner <null>: either id or name must be set"))]:
        ws = Workspace(root, "bad-data-" + what.replace(" ", "-"), provider_dir, mock,
                       'data "kestrelon_provisioner" "d" {\n  authority_id = "%s"\n  %s\n}\n' % (auth, body))
        before = len(mock.requests("GET"))
        p = ws.plan()
        one_error(check, p, "Kestrelon API Response Error" if what == "missing" else "Kestrelon API Client Error",
                  detail, "data source, %s: a clear diagnostic" % what)
        no_crash(check, p, "data source " + what)
        if what == "no key":
            check(len(mock.requests("GET")) == before, "data source without id or name sends nothing")

    ws = Workspace(root, "bad-import", provider_dir, mock,
                   'resource "kestrelon_provisioner" "i" {\n  authority_id = "%s"\n  name = "i"\n  type = "X5C"\n}\n'
                   % auth)
    for import_id, detail in [("just-a-name", r'Import ID must be "<authority_id>/<name>"'),
                              ("%s/a/b" % auth, r'Import ID must be "<authority_id>/<name>"'),
                              ("not-a-uuid/name", r'Import authority_id is not a valid UUID"')]:
        before = len(mock.requests())
        r = ws.tf("import", "kestrelon_provisioner.i", import_id)
        errs = re.findall(r"Error: (.+)\n+(.+)", r.stderr)
        check(r.rc != 0 and ("Invalid import ID", detail) in [(a.strip(), b.strip()) for a, b in errs] and
              len(mock.requests()) == before, "import %s: Invalid import ID, nothing sent" % import_id, r.text())
        no_crash(check, r, "import " + import_id)


def examples(check, mock, root, provider_dir):
    """The registry examples validate on their own, each with its own terraform block."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    for sub in ("resources", "data-sources"):
        src = os.path.join(repo, "examples", sub, "kestrelon_provisioner")
        ws = Workspace(root, "example-" + sub, provider_dir, mock)
        # Every file: an example may read one beside it (jwk.pub).
        for name in os.listdir(src):
            if os.path.isfile(os.path.join(src, name)):
                shutil.copy(os.path.join(src, name), ws.dir)
        r = ws.tf("validate")
        check(r.rc == 0, "examples/%s/kestrelon_provisioner validates" % sub, r.text())


if __name__ == "__main__":
    sys.exit(run(lifecycle, bad_input, examples))
