"""The end-to-end harness under the name the suites of this folder once
imported; new suites import `harness` (tests/e2e/harness) directly."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import *  # noqa: E402,F401,F403
from harness import MockAPI  # noqa: E402,F401
