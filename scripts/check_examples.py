#!/usr/bin/env python3
"""Checks that every directory of examples/ stands on its own, as a user who
copies one would run it: `terraform init` finds our provider (from a local
filesystem mirror holding the given binary under the VERSION file's version,
no version pin needed), `terraform validate` passes, and `terraform fmt
-check` finds nothing to change. Each directory is copied to a scratch place
first, so nothing is written into the checkout. Exits 77 (skipped) without
the terraform CLI. No network: the mirror is the only installation source.
"""
import argparse
import os
import platform
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import harness  # noqa: E402


def example_dirs(root):
    out = []
    for d, _, files in os.walk(root):
        if any(f.endswith(".tf") for f in files):
            out.append(d)
    return sorted(out)


def os_arch():
    m = platform.machine()
    return "%s_%s" % (platform.system().lower(), {"x86_64": "amd64", "aarch64": "arm64"}.get(m, m))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--provider", required=True, help="the built provider binary")
    ap.add_argument("--examples", default=os.path.join(TOP, "examples"))
    args = ap.parse_args()
    harness.require_tools()
    with open(os.path.join(TOP, "VERSION")) as f:
        version = f.readline().strip().lstrip("v")

    work = tempfile.mkdtemp(prefix="kestrelon-examples-")
    failures = []
    try:
        plugin_dir = os.path.join(work, "mirror", "registry.terraform.io", "kestrelon", "kestrelon", version, os_arch())
        os.makedirs(plugin_dir)
        binary = os.path.join(plugin_dir, "terraform-provider-kestrelon_v" + version)
        # A stripped copy, as `make install` puts it there: one copy per run,
        # shared by every directory through the plugin cache.
        subprocess.run(["strip", "--strip-all", "-o", binary, args.provider], check=True, timeout=120)
        cli = harness.write_cli_config(os.path.join(work, "cli.tfrc"), mirror=os.path.join(work, "mirror"))
        os.makedirs(os.path.join(work, "cache"))
        env = harness.terraform_env(cli, {"TF_PLUGIN_CACHE_DIR": os.path.join(work, "cache"), "HOME": work})

        def tf(where, *cmd):
            return subprocess.run(["terraform", *cmd, "-no-color"], cwd=where, env=env, capture_output=True,
                                  text=True, timeout=180)

        dirs = example_dirs(args.examples)
        for i, d in enumerate(dirs):
            name = os.path.relpath(d, args.examples)
            copy = os.path.join(work, "dir%02d" % i)
            shutil.copytree(d, copy)
            # The import snippet is kept out of a plain apply, but it must
            # still validate beside the resource it imports into.
            snippet = os.path.join(copy, "import-by-string-id.tf.example")
            if os.path.exists(snippet):
                os.rename(snippet, os.path.join(copy, "import-by-string-id.tf"))
            for cmd in (["init", "-input=false"], ["validate"], ["fmt", "-check", "-diff"]):
                p = tf(copy, *cmd)
                if p.returncode != 0:
                    failures.append(name)
                    print("FAIL %s: terraform %s\n%s%s" % (name, " ".join(cmd), p.stdout[-2000:], p.stderr[-2000:]))
                    break
            else:
                print("ok   %s" % name)
            shutil.rmtree(copy, ignore_errors=True)
        print("%d directories, %d failed" % (len(dirs), len(failures)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
