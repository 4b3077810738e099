# What the shell tests share, sourced by them: `check NAME COMMAND [ARG...]` runs one check and
# says how it went; `failed` is 1 once one has failed, for the test's exit status.
# shellcheck shell=bash
# shellcheck disable=SC2034 # read by the test that sources this
failed=0

check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name"
    else
        echo "FAILED: $name" >&2
        failed=1
    fi
}
