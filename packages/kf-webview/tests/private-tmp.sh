#!/bin/sh
# Runs a command in a mount namespace of its own, with a fresh /tmp that nothing else sees.
# Ends with 77 (skipped) where no such namespace can be made (not root, or no unshare).
command -v unshare >/dev/null 2>&1 || exit 77
unshare --mount --propagation private true 2>/dev/null || exit 77
exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=1777 kf-private-tmp /tmp && exec "$@"' sh "$@"
