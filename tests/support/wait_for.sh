# Sourced by the shell checks that run a server: waits up to 60 s for a
# condition (a command), failing with the message when it does not come or
# when the server (process $pid) ends first. The check defines fail.
wait_for() {
  local message="$1"
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the server ended: $message"
    sleep 0.1
  done
  fail "$message within 60 s"
}
