# Sourced by test scripts: wait_for <command...> runs the command until it succeeds, for at
# most 30 s, and fails (status 1, with a message) when it never does.
wait_for() {
  local deadline=$((SECONDS + 30))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for: $*" >&2; return 1; }
    sleep 0.1
  done
}
