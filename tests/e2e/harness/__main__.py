"""The harness for shell scripts and the C++ benchmark:

  python3 tests/e2e/harness terraform-env DIR [--dev-override SOURCE=DIR]... [--mirror DIR]
      writes DIR/cli.tfrc and prints the shell lines that set terraform's
      environment for it (for eval), as the Python suites set it
  python3 tests/e2e/harness cli-config FILE [--dev-override SOURCE=DIR]... [--mirror DIR]
      writes only the CLI configuration
  python3 tests/e2e/harness stand-in start STATE_DIR BINARY [server flags...]
      starts the stand-in in the background on a free loopback port, prints
      its API URL once it serves; STATE_DIR keeps its pid, URL file and log
  python3 tests/e2e/harness stand-in stop STATE_DIR
"""
import argparse
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402


def overrides(pairs):
    out = {}
    for p in pairs or []:
        source, sep, d = p.partition("=")
        if not sep or not source or not d:
            raise SystemExit("--dev-override wants SOURCE=DIR, not %r" % p)
        out[source] = d
    return out


def main():
    ap = argparse.ArgumentParser(prog="harness", description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("terraform-env", "cli-config"):
        p = sub.add_parser(name)
        p.add_argument("path")
        p.add_argument("--dev-override", action="append")
        p.add_argument("--mirror")
    p = sub.add_parser("stand-in")
    p.add_argument("action", choices=("start", "stop"))
    p.add_argument("state_dir")
    p.add_argument("binary", nargs="?")
    p.add_argument("flags", nargs=argparse.REMAINDER)
    args = ap.parse_args()

    if args.cmd == "cli-config":
        harness.write_cli_config(args.path, overrides(args.dev_override), args.mirror)
    elif args.cmd == "terraform-env":
        os.makedirs(args.path, exist_ok=True)
        cli = harness.write_cli_config(os.path.join(args.path, "cli.tfrc"), overrides(args.dev_override),
                                       args.mirror)
        env = harness.terraform_env(cli)
        for k in sorted(os.environ):
            if k not in env:
                print("unset %s" % k)
        for k in ("TF_CLI_CONFIG_FILE", "CHECKPOINT_DISABLE", "TF_IN_AUTOMATION"):
            print("export %s=%s" % (k, shlex.quote(env[k])))
    elif args.action == "start":
        if not args.binary:
            ap.error("stand-in start needs the kestrelon-mock-api binary")
        os.makedirs(args.state_dir, exist_ok=True)
        try:
            s = harness.StandIn(args.binary, args.state_dir, token=None, args=args.flags, detach=True)
        except (OSError, RuntimeError) as e:
            print(e, file=sys.stderr)
            return 1
        with open(os.path.join(args.state_dir, "pid"), "w") as f:
            f.write("%d\n" % s.pid)
        print(s.api_url)
    else:
        pid_file = os.path.join(args.state_dir, "pid")
        if not os.path.exists(pid_file):
            return 0
        with open(pid_file) as f:
            pid = int(f.read())
        if not harness.stop_pid(pid):
            print("kestrelon-mock-api %d did not stop" % pid, file=sys.stderr)
            return 1
        os.remove(pid_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
