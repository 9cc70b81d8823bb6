#!/bin/sh
# The relay benchmarks' AI tool: "first" answers one text line at once (a job's first
# output without the start-up of a Node process); every other prompt goes to
# bench-tool.mjs.
if [ "$1" = "-p" ] && [ "$2" = "first" ]; then
  printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"first"}]}}'
  printf '%s\n' '{"type":"result","subtype":"success","result":"done"}'
  exit 0
fi
exec node "$(dirname "$0")/bench-tool.mjs" "$@"
