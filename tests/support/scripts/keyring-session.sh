#!/bin/sh
# keyring-session.sh COMMAND [ARG...]: meant to run under dbus-run-session, with a private HOME.
# Starts a gnome-keyring-daemon whose login keyring is unlocked with a fixed password, waits (at
# most 10 s) until the Secret Service is on the bus, runs COMMAND with KF_TEST_KEYRING_PID set
# to the daemon's pid (tests stop and resume it by that pid) and ends the daemon again. Exit 77
# when the daemon cannot start.
printf 'kf-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
daemon=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 $daemon 2>/dev/null; then
    echo "gnome-keyring-daemon did not provide the Secret Service: $(cat "$HOME/keyring.log")" >&2
    kill $daemon 2>/dev/null
    exit 77
  fi
  sleep 0.1
done
KF_TEST_KEYRING_PID=$daemon "$@"
status=$?
# A test may have left the daemon stopped: resume it so that it can end.
kill -CONT $daemon 2>/dev/null
kill $daemon 2>/dev/null
wait $daemon
exit $status
