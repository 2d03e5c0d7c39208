#!/usr/bin/env python3
"""Which bearer token the provider sends, end to end.

usage: config_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>

The stand-in accepts exactly one token, so a run that succeeds proves which
token went out; the request log shows an empty token as the bare scheme.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness as s  # noqa: E402

TERRAFORM = """terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
"""
COLLECTION = """
resource "kestrelon_collection" "c" {
  slug         = "%s"
  display_name = "token check"
}
"""
ALIASES = """
provider "kestrelon" {
  alias       = "staging"
  api_url     = "%s"
  max_retries = 2
}
provider "kestrelon" {
  alias   = "prod"
  api_url = "%s"
}
resource "kestrelon_collection" "staging" {
  provider     = kestrelon.staging
  slug         = "staging-devs"
  display_name = "staging"
}
resource "kestrelon_collection" "prod" {
  provider     = kestrelon.prod
  slug         = "prod-devs"
  display_name = "prod"
}
"""


def main():
    provider, mock_bin = sys.argv[1], sys.argv[2]
    s.require_tools()
    check = s.Checks()
    root = tempfile.mkdtemp(prefix="kestrelon-config-")
    mock = s.StandIn(mock_bin, root)
    try:
        cases = [
            # name, provider block, KESTRELON_API_TOKEN, apply succeeds
            ("block wins over environment", 'bearer_token = "%s"' % s.TOKEN, "not-the-token", True),
            ("environment when block is silent", "", s.TOKEN, True),
            ("empty block value wins over environment", 'bearer_token = ""', s.TOKEN, False),
        ]
        for i, (name, block, env_token, ok) in enumerate(cases):
            ws = s.Workspace(root, "ws%d" % i, os.path.dirname(os.path.abspath(provider)), mock)
            ws.env["KESTRELON_API_TOKEN"] = env_token
            with open(os.path.join(ws.dir, "main.tf"), "w") as f:
                f.write(TERRAFORM + 'provider "kestrelon" {\n  %s\n}\n' % block + COLLECTION % ("cfg-%d" % i))
            mock.clear_requests()
            r = ws.apply()
            if ok:
                check(r.rc == 0, name + ": apply succeeds with the accepted token", r.text())
                d = ws.destroy()
                check(d.rc == 0, name + ": destroy", d.text())
            else:
                errors = r.diagnostics()
                check(r.rc != 0 and any(e["summary"] == "Kestrelon API Response Error" and "401" in e["detail"]
                                        for e in errors),
                      name + ": the platform rejects the empty token", r.text())
                sent = [q["headers"].get("Authorization") or q["headers"].get("authorization")
                        for q in mock.requests(method="POST")]
                check(sent and all(a in ("Bearer", "Bearer ") for a in sent),
                      name + ": requests carry 'Bearer ' with nothing after the blank", repr(sent))

        # A token that is only known after apply cannot configure the provider at plan time.
        ws = s.Workspace(root, "unknown", os.path.dirname(os.path.abspath(provider)), mock)
        with open(os.path.join(ws.dir, "main.tf"), "w") as f:
            f.write(TERRAFORM + 'resource "terraform_data" "t" {\n  input = "x"\n}\n'
                    'provider "kestrelon" {\n  bearer_token = terraform_data.t.output\n}\n' +
                    COLLECTION % "cfg-unknown")
        p = ws.plan()
        errors = p.diagnostics()
        check(p.rc == 1 and any(
            e["summary"] == "Unknown Kestrelon bearer_token" and
            e["detail"] == "The provider cannot connect to the Kestrelon API since the bearer_token is unknown" and
            # An attribute diagnostic: terraform highlights the bearer_token expression.
            "bearer_token" in e.get("snippet", {}).get("code", "") and
            e.get("snippet", {}).get("highlight_start_offset", 0) > 0 for e in errors),
            "unknown bearer_token at plan time is the attribute error at bearer_token", p.text())

        # Two provider blocks, two endpoints, one apply: each collection lands
        # on the stand-in of its own block; the environment's URL (wrong) is
        # not used.
        os.makedirs(os.path.join(root, "second"))
        second = s.StandIn(mock_bin, os.path.join(root, "second"))
        try:
            ws = s.Workspace(root, "aliases", os.path.dirname(os.path.abspath(provider)), mock)
            ws.env["KESTRELON_API_URL"] = "http://127.0.0.1:1/api"
            with open(os.path.join(ws.dir, "main.tf"), "w") as f:
                f.write(TERRAFORM + ALIASES % (mock.api_url, second.api_url))
            mock.control("DELETE", "requests")
            r = ws.apply()
            check(r.rc == 0, "two aliases: one apply succeeds", r.text())
            for m, slug, other in ((mock, "staging-devs", "prod-devs"), (second, "prod-devs", "staging-devs")):
                check(m.api("GET", "/collections/" + slug)[0] == 200 and m.api("GET", "/collections/" + other)[0] == 404,
                      "two aliases: %s is on its own stand-in only" % slug)
            d = ws.destroy()
            check(d.rc == 0 and second.api("GET", "/collections/prod-devs")[0] == 404, "two aliases: destroy", d.text())

            # An api_url without a scheme is refused at configure, at the attribute's line.
            with open(os.path.join(ws.dir, "main.tf"), "w") as f:
                f.write(TERRAFORM + 'provider "kestrelon" {\n  api_url = "%s"\n}\n' % mock.api_url[len("http://"):] +
                        COLLECTION % "cfg-noscheme")
            p = ws.plan()
            check(p.rc == 1 and any(e["summary"] == "Invalid Kestrelon API URL" and "http://" in e["detail"] and
                                    "api_url" in e.get("snippet", {}).get("code", "") for e in p.diagnostics()),
                  "api_url without a scheme is refused at plan, at api_url", p.text())
        finally:
            second.stop()
    finally:
        mock.stop()
    return s.finish(check, root)


if __name__ == "__main__":
    sys.exit(main())
