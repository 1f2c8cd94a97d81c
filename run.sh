#!/usr/bin/env bash
# Sets up (Debian packages, build) and runs Sorvel with the given arguments.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh" >&2
exec "$SORVEL_BUILD_DIR/bin/Sorvel" "$@"
