# Sourced inside the tests' X sessions: windows looked up by their title,
# counting only shown ones (Tk keeps a closed chooser withdrawn for reuse, and
# zelt makes its main window hidden before showing it).
# window_of <title>: the id of the shown window with that title, or nothing.
# wait_for <title> [tenths of a second, 600]: false when it did not show.
# found <find arguments...>: true once find lists a file (find itself succeeds
# whether or not anything matched).
# await_output <file> <seconds> [tenths of a second, 300]: waits until SDL's
# disk driver wrote that much sound (44.1 kHz, two 16-bit channels) to the
# file, which it begins at a play's start; false when it did not.

window_of() {
    id=$(xwininfo -name "$1" 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p" | head -n 1)
    [ -n "$id" ] && xwininfo -id "$id" 2> /dev/null | grep -q IsViewable && echo "$id" || true
}

wait_for() {
    tries=0
    until [ -n "$(window_of "$1")" ]; do
        tries=$((tries + 1)); [ $tries -ge "${2:-600}" ] && return 1; sleep 0.1
    done
}

found() {
    [ -n "$(find "$@" 2> /dev/null)" ]
}

await_output() {
    tries=0
    until [ "$(stat -c %s "$1" 2> /dev/null || echo 0)" -ge "$(python3 -c "print(int($2 * 176400))")" ]; do
        tries=$((tries + 1)); [ $tries -ge "${3:-300}" ] && return 1; sleep 0.1
    done
}
