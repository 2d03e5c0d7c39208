#!/usr/bin/env python3
"""The provider in client-certificate mode, end to end through terraform.

usage: mtls_test.py <terraform-provider-kestrelon> <kestrelon-mock-api>

The stand-in serves HTTPS with a server certificate from a throw-away CA and
trusts a second throw-away CA for client certificates. Terraform creates and
destroys a collection with the provider exchanging its certificate for a
token; the private key must appear neither in the trace log nor in the plan.
Exits 77 (skipped) without terraform or openssl, and fails then when CI is set.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

TEAM_ID = "6b1f3c2a-9d4e-4f8a-b7c6-1e2d3f4a5b6c"
CONFIG = '''
terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {
  client_certificate = {
    certificate = file("%s")
    private_key = file("%s")
    team_id     = "%s"
  }
}
resource "kestrelon_collection" "devices" {
  slug         = "mtls-devices"
  display_name = "Devices over mTLS"
}
'''


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certs(d):
    # Server side: a CA and a certificate for localhost / 127.0.0.1.
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
            "-subj", "/CN=e2e server root", "-keyout", "server-ca.key", "-out", "server-ca.pem", cwd=d)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "server-ca.pem", "-CAkey", "server-ca.key",
            "-CAcreateserial", "-days", "1", "-extfile", "server.ext", "-out", "server.pem", cwd=d)
    # Client side: the team's trusted root and a client certificate it signed.
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
            "-subj", "/CN=e2e trusted root", "-keyout", "client-ca.key", "-out", "client-ca.pem", cwd=d)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=e2e client",
            "-keyout", "client.key", "-out", "client.csr", cwd=d)
    openssl("x509", "-req", "-in", "client.csr", "-CA", "client-ca.pem", "-CAkey", "client-ca.key",
            "-CAcreateserial", "-days", "1", "-out", "client.pem", cwd=d)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    provider, mock_binary = sys.argv[1], sys.argv[2]
    harness.require_tools("openssl")
    check = harness.Checks()
    root = tempfile.mkdtemp(prefix="kestrelon-mtls-")
    mock = None
    try:
        make_certs(root)
        mock = harness.StandIn(mock_binary, root, token="", args=[
            "--tls-cert", os.path.join(root, "server.pem"), "--tls-key", os.path.join(root, "server.key"),
            "--client-ca", os.path.join(root, "client-ca.pem")])
        check(mock.api_url.startswith("https://"), "stand-in serves HTTPS (%s)" % mock.api_url)

        ws = harness.Workspace(root, "ws", os.path.dirname(os.path.abspath(provider)), mock, header="", timeout=300,
                               text=CONFIG % (os.path.join(root, "client.pem"), os.path.join(root, "client.key"),
                                              TEAM_ID),
                               env={"KESTRELON_API_URL": mock.api_url.replace("127.0.0.1", "localhost"),
                                    "SSL_CERT_FILE": os.path.join(root, "server-ca.pem")})
        with open(os.path.join(root, "client.key")) as f:
            key_lines = [l for l in f.read().splitlines() if l and not l.startswith("-----")]

        def leaks(text):
            return any(l in text for l in key_lines)

        plan = ws.tf("plan", "-out", "tfplan")
        check(plan.rc == 0, "plan in client-certificate mode", plan.text())
        check(not leaks(plan.output()), "plan output holds no private key")
        apply = ws.tf("apply", "-auto-approve", "tfplan", log_level="trace")
        check(apply.rc == 0, "apply creates the collection over mutual TLS", apply.text())
        trace = harness.trace_log(apply)
        check("Created new Kestrelon API token with client certificate" in trace, "token exchange logged")
        check(not leaks(trace), "trace log holds no private key")
        again = ws.tf("plan", "-detailed-exitcode")
        check(again.rc == 0, "no changes after apply", again.text())

        untrusted = ws.tf("plan", "-refresh=true", env={"SSL_CERT_FILE": None})
        check(untrusted.rc != 0 and "Get API token with client certificate" in untrusted.stderr and
              "certificate" in untrusted.stderr.lower(),
              "an untrusted server certificate fails verification", untrusted.text())

        destroy = ws.tf("destroy", "-auto-approve")
        check(destroy.rc == 0, "destroy removes the collection", destroy.text())
    finally:
        if mock:
            mock.stop()
    return harness.finish(check, root)


if __name__ == "__main__":
    sys.exit(main())
