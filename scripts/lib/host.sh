# Sourced by the scripts that start the substitute host.
#
#   start_host PROGRAM OUTPUT [ARGUMENTS...]
#
# Starts PROGRAM (a tarvel-host) in the background on a free port with its
# output going to OUTPUT ("-" for this script's own), waits until it listens,
# and sets HOST_PID and HOST_PORT. The host writes the port into a pipe once it
# listens (--port-file), so nothing is polled. Fails when the host does not
# come up within 20 seconds.
start_host() {
    local program=$1 output=$2
    shift 2
    local pipe
    pipe=$(mktemp -u)
    mkfifo -m 0600 "$pipe"
    # Standard input is passed on as it is (a console script, for example):
    # without a redirection of its own a background job would read nothing.
    if [ "$output" = - ]; then
        "$program" --port 0 --port-file "$pipe" "$@" <&0 &
    else
        "$program" --port 0 --port-file "$pipe" "$@" <&0 >"$output" 2>&1 &
    fi
    HOST_PID=$!
    HOST_PORT=
    # Opened for reading and writing, so that the open cannot block and the
    # read gives up after its time-out if the host never writes.
    read -r -t 20 HOST_PORT <>"$pipe" || true
    rm -f "$pipe"
    [ -n "$HOST_PORT" ]
}
