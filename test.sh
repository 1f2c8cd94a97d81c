#!/usr/bin/env bash
# Sets up (Debian packages, build), then runs the engine layer's tests and the
# built-in suites: a headless pass and a GUI pass under Xvfb. Ends with one
# line "N passed, N failed, N skipped" counting test sections.
set -uo pipefail
source "$(dirname "$0")/scripts/setup.sh" || exit 1
set +e
exec python3 "$SORVEL_ROOT/scripts/run_test_passes.py" "$SORVEL_BUILD_DIR" "$@"
