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
import shutil
import subprocess
import sys
import tempfile

TEAM_ID = "6b1f3c2a-9d4e-4f8a-b7c6-1e2d3f4a5b6c"
failures = []
passes = []


def check(cond, what, extra=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond or not extra else "\n" + extra[-3000:]))
    (passes if cond else failures).append(what)
    return cond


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
    provider, mock = sys.argv[1], sys.argv[2]
    if not shutil.which("terraform") or not shutil.which("openssl"):
        ci = bool(os.environ.get("CI"))  # CI must run it: there this fails
        print(("FAIL" if ci else "SKIP") + ": terraform or openssl is not installed")
        return 1 if ci else 77
    root = tempfile.mkdtemp(prefix="kestrelon-mtls-")
    server = None
    try:
        make_certs(root)
        url_file = os.path.join(root, "url")
        server = subprocess.Popen(
            [mock, "--tls-cert", os.path.join(root, "server.pem"), "--tls-key", os.path.join(root, "server.key"),
             "--client-ca", os.path.join(root, "client-ca.pem"), "--token", "", "--url-file", url_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = server.stdout.readline().strip()
        check(url.startswith("https://"), "stand-in serves HTTPS (%s)" % url)
        url = url.replace("127.0.0.1", "localhost")

        ws = os.path.join(root, "ws")
        os.makedirs(ws)
        cli = os.path.join(root, "cli.tfrc")
        with open(cli, "w") as f:
            f.write('provider_installation {\n  dev_overrides {\n    "kestrelon/kestrelon" = "%s"\n  }\n'
                    '  direct {}\n}\n' % os.path.dirname(os.path.abspath(provider)))
        with open(os.path.join(ws, "main.tf"), "w") as f:
            f.write('''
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
''' % (os.path.join(root, "client.pem"), os.path.join(root, "client.key"), TEAM_ID))
        env = {k: v for k, v in os.environ.items() if not k.startswith("TF_") and not k.startswith("KESTRELON_")}
        env.update({"TF_CLI_CONFIG_FILE": cli, "CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1",
                    "KESTRELON_API_URL": url, "SSL_CERT_FILE": os.path.join(root, "server-ca.pem")})
        with open(os.path.join(root, "client.key")) as f:
            key_lines = [l for l in f.read().splitlines() if l and not l.startswith("-----")]

        def tf(*args, extra_env=None, log=None):
            e = dict(env)
            if log:
                e.update({"TF_LOG_PROVIDER": "trace", "TF_LOG_PATH": log})
            for k, v in (extra_env or {}).items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
            return subprocess.run(["terraform", *args, "-no-color"], cwd=ws, env=e, capture_output=True, text=True,
                                  timeout=300)

        def leaks(text):
            return any(l in text for l in key_lines)

        log = os.path.join(root, "apply.log")
        plan = tf("plan", "-out", "tfplan")
        check(plan.returncode == 0, "plan in client-certificate mode", plan.stdout + plan.stderr)
        check(not leaks(plan.stdout + plan.stderr), "plan output holds no private key")
        apply = tf("apply", "-auto-approve", "tfplan", log=log)
        check(apply.returncode == 0, "apply creates the collection over mutual TLS", apply.stdout + apply.stderr)
        with open(log) as f:
            trace = f.read()
        check("Created new Kestrelon API token with client certificate" in trace, "token exchange logged")
        check(not leaks(trace), "trace log holds no private key")
        again = tf("plan", "-detailed-exitcode")
        check(again.returncode == 0, "no changes after apply", again.stdout + again.stderr)

        untrusted = tf("plan", "-refresh=true", extra_env={"SSL_CERT_FILE": None})
        check(untrusted.returncode != 0 and "Get API token with client certificate" in untrusted.stderr and
              "certificate" in untrusted.stderr.lower(),
              "an untrusted server certificate fails verification", untrusted.stdout + untrusted.stderr)

        destroy = tf("destroy", "-auto-approve")
        check(destroy.returncode == 0, "destroy removes the collection", destroy.stdout + destroy.stderr)
    finally:
        if server:
            server.terminate()
            server.wait(timeout=10)
        if not failures:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("work dir kept: " + root)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
