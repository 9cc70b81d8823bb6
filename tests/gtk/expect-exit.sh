#!/usr/bin/env bash
# expect-exit.sh STATUS TEXT COMMAND...: runs COMMAND and checks its exit status and that its
# standard error begins with TEXT.
set -u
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
if ! head -c "${#want_text}" "$scratch/err" | grep -qF -- "$want_text"; then
  echo "standard error does not begin with: $want_text"; cat "$scratch/err"; exit 1
fi
echo "exit $status: $(head -n1 "$scratch/err")"
