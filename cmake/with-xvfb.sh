#!/usr/bin/env bash
# Runs a command on an X server of its own: a virtual one of Xvfb's, 1024x768 at 24 bits, that
# only holders of its cookie may use. Xvfb picks a free display number itself and writes it to a
# file descriptor (-displayfd); taking the number is atomic in the server, so commands started
# together never share a display, as they could with a number guessed beforehand. The command
# runs once the server answers, with DISPLAY and XAUTHORITY set for it; the server is stopped
# when the command ends, however it ends, and the command's exit status is passed on.
# Usage: with-xvfb.sh COMMAND [ARGUMENTS...]
set -euo pipefail

# Seconds the server has to tell its display and answer on it, and to end when asked.
StartSeconds=30
StopSeconds=5

[ $# -gt 0 ] || {
    echo "usage: with-xvfb.sh COMMAND [ARGUMENTS...]" >&2
    exit 2
}
for tool in Xvfb:xvfb xauth:xauth xdpyinfo:x11-utils; do
    command -v "${tool%:*}" >/dev/null || {
        echo "with-xvfb.sh: ${tool%:*} is not installed (Debian's package ${tool#*:})" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-xvfb.XXXXXX")
server=""
command_pid=""

stop_server() {
    local i
    if [ -n "$server" ] && kill "$server" 2>/dev/null; then
        for ((i = 0; i < StopSeconds * 10; i++)); do
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_server EXIT
# A signal to this script goes on to the command, which gets a while to end on the display
# before the server is stopped.
forward() {
    local i
    if [ -n "$command_pid" ] && kill -"$1" "$command_pid" 2>/dev/null; then
        for ((i = 0; i < StopSeconds * 10; i++)); do
            kill -0 "$command_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    exit $((128 + $(kill -l "$1")))
}
trap 'forward HUP' HUP
trap 'forward INT' INT
trap 'forward TERM' TERM

fail() {
    echo "with-xvfb.sh: $1; Xvfb's output:" >&2
    sed 's/^/  /' "$work/xvfb.log" >&2
    exit 1
}

# The server reads its cookies when it starts, whatever display their entries name, so its file
# is written before the number is known; the command's file names the display it gets.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$work/server.auth" "$work/client.auth"
xauth -q -f "$work/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

# setpriv: should this script be killed outright, the server still ends with it.
setpriv --pdeathsig TERM \
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -auth "$work/server.auth" \
    3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
server=$!

deadline=$((SECONDS + StartSeconds))
# The number is there once its line is whole.
until read -r number 2>/dev/null <"$work/display" && [[ $number =~ ^[0-9]+$ ]]; do
    kill -0 "$server" 2>/dev/null || fail "Xvfb ended before it took a display"
    [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb took no display within $StartSeconds s"
    sleep 0.1
done

export DISPLAY=:$number XAUTHORITY=$work/client.auth
xauth -q add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
until timeout 5 xdpyinfo >/dev/null 2>&1; do
    kill -0 "$server" 2>/dev/null || fail "Xvfb on $DISPLAY ended before it answered"
    [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb on $DISPLAY did not answer within $StartSeconds s"
    sleep 0.1
done

# In the background, so that a signal reaches the trap at once; it keeps this script's input.
status=0
"$@" <&0 &
command_pid=$!
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
