"""The end-to-end harness: terraform working directories on the freshly built
providers (dev_overrides), the platform stand-in, request-log queries and the
checks the suites share. Every end-to-end suite, benchmark and script that
drives terraform goes through it; shell scripts and the C++ benchmark use its
command line (`python3 tests/e2e/harness --help`).

Only loopback traffic: the stand-in listens on 127.0.0.1 on a free port.
"""
from .checks import (RFC3339_SECONDS, SKIP, UUID, Checks, create_cleanly, destroyed, each_fault, finish,  # noqa: F401
                     no_changes, no_crash, one_error, plans, recreate, refresh_changes_nothing, require_tools, run,
                     self_signed_pem, trace_log)
from .stand_in import API_VERSION, TOKEN, StandIn, stop_pid  # noqa: F401
from .terraform import (HEADER, PROVIDER_SOURCE, Result, Workspace, apply_env, changes, terraform_env,  # noqa: F401
                        write_cli_config)
