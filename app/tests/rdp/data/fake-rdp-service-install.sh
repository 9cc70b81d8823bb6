#!/bin/sh
# Stands in for kelpforge-rdp-service-install in tests. For the sub-command given as its
# argument it replays what the test left in the directory fake-helper beside it:
#   <sub>.stdout, <sub>.stderr   written to standard output and standard error
#   <sub>.background             start a sleeper that keeps both streams open; its pid goes
#                                to background.pid
#   <sub>.signal                 end by this signal (after the output)
#   <sub>.exit                   exit with this status (default 0)
# and appends "<program path> <argument count> <sub> <stdin>" to fake-helper/calls. The
# application runs the helper from a descriptor, so a script is handed a /proc/self/fd name:
# the program path is where that leads.
self=$(readlink -f "$0")
dir=$(dirname "$self")/fake-helper
input=$(cat)
printf '%s %s %s [%s]\n' "$self" "$#" "$1" "$input" >> "$dir/calls"
if [ -f "$dir/$1.stdout" ]; then cat "$dir/$1.stdout"; fi
if [ -f "$dir/$1.stderr" ]; then cat "$dir/$1.stderr" >&2; fi
if [ -f "$dir/$1.background" ]; then
  sleep 60 &
  echo $! > "$dir/background.pid"
fi
if [ -f "$dir/$1.signal" ]; then kill -s "$(cat "$dir/$1.signal")" $$; fi
if [ -f "$dir/$1.exit" ]; then exit "$(cat "$dir/$1.exit")"; fi
exit 0
