# Sourced by the shell checks that run a server (process $pid, started in
# the background). The check defines fail. Nothing here waits for ever: a
# hung server fails the check, with what it printed, instead of holding up
# the whole test run.

# Whether the server still runs: an ended child stays a zombie until waited.
server_runs() {
  [ -r "/proc/$pid/status" ] && ! grep -qs '^State:[[:space:]]*Z' "/proc/$pid/status"
}

# Waits up to 60 s for a condition (a command), failing with the message
# when it does not come or when the server ends first.
wait_for() {
  local message="$1"
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    server_runs || fail "the server ended: $message"
    sleep 0.1
  done
  fail "$message within 60 s"
}

# Waits up to 60 s for the server to end, and fails unless it ends with
# status 0.
wait_for_clean_end() {
  local status=0
  for _ in $(seq 600); do
    server_runs || break
    sleep 0.1
  done
  server_runs && fail "the server did not end within 60 s"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
}
