#!/usr/bin/env bash
# Runs a desktop test under its own X server, with per-user folders of its own, so that the
# application's single-instance socket, window-state file and the like stay inside the test.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 -p "$scratch/runtime" "$scratch/home"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache"
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
