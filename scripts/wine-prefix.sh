#!/usr/bin/env bash
# The Wine prefix the tests run the Windows executables in, and its
# wineserver.
#   wine-prefix.sh start DIR   makes the prefix DIR once and starts a
#                              wineserver for it that stays up
#   wine-prefix.sh stop DIR    ends that wineserver
# A prefix of the tests' own keeps every other Wine user on the machine (a
# shared ~/.wine, its wineserver being killed or updated) away from them. The
# server stays up because a wineserver that ends when its last client has
# gone races the next client's connect ("recvmsg: Connection reset by peer").
# The test kit calls start before its first Windows program (any number of
# test processes at once: they take turns on DIR.lock); the test command
# calls stop when it ends.
set -euo pipefail

what=${1:?usage: wine-prefix.sh start|stop DIR}
dir=${2:?usage: wine-prefix.sh start|stop DIR}
export WINEPREFIX="$dir" WINEDEBUG=-all
# No Mono and no Gecko: the programs need neither, and their installers
# would ask on a screen.
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$what" in
  start)
    mkdir -p "$dir"
    exec 9>"$dir.lock"
    flock 9
    if [ ! -e "$dir/.morvask-ready" ]; then
      wineboot --init </dev/null >/dev/null 2>&1
      wineserver --wait 9>&-
      touch "$dir/.morvask-ready"
    fi
    # Fails at once when this prefix's server is up already. The server
    # must not inherit the lock. Wine's own services (services.exe,
    # winedevice.exe, ...) start with the first program a new server sees
    # and live as long as it does, keeping that program's standard error:
    # started here with nothing open, so that no test's output pipe is held
    # after the test has ended.
    if wineserver --persistent </dev/null >/dev/null 2>&1 9>&-; then
      wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
    ;;
  stop)
    [ -d "$dir" ] && wineserver --kill </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop DIR" >&2
    exit 2
    ;;
esac
