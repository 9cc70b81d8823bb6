#!/usr/bin/env bash
# expect-exit.sh [--one-line] STATUS TEXT COMMAND...: runs COMMAND and checks its exit status
# and that a line of its standard error begins with TEXT; with --one-line, that this line is
# all it wrote to standard error.
set -u
one_line=false
if [ "${1:-}" = --one-line ]; then one_line=true; shift; fi
want_status=$1 want_text=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch" HOME="$scratch"
"$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status"; cat "$scratch/err"; exit 1
fi
line=$(grep -m1 -F -- "$want_text" "$scratch/err" || true)
if [ "${line#"$want_text"}" = "$line" ]; then
  echo "no line of standard error begins with: $want_text"; cat "$scratch/err"; exit 1
fi
if $one_line && [ "$(wc -l <"$scratch/err")" -ne 1 ]; then
  echo "standard error holds more than that line:"; cat "$scratch/err"; exit 1
fi
echo "exit $status: $line"
