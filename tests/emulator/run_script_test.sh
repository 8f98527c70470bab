#!/usr/bin/env bash
# scripts/run while a virtual printer already runs on its state (a first scripts/run whose window
# is still open): it reuses that printer and leaves it running, and the log that printer writes
# keeps every byte. Then, with no printer running, it starts its own, stops it at the end and
# keeps the previous log whole.
#   run_script_test.sh SCRIPTS_RUN VIRTUAL_PRINTER COMMAND_LINE_PROGRAM
set -euo pipefail
run_script="$1" printer="$2" cli="$3"

tmp="$(mktemp -d)"
first_pid=""
tee_pid=""
finish() {
  if [ -n "$first_pid" ]; then
    kill -TERM "$first_pid" 2>/dev/null || true
    wait "$first_pid" 2>/dev/null || true
  fi
  if [ -n "$tee_pid" ]; then wait "$tee_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap finish EXIT

failures=0
check() { # what, command...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
no_nul_bytes() { [ "$(tr -cd '\000' <"$1" | wc -c)" -eq 0 ]; }
size_of() { if [ -e "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

mkdir -p "$tmp/build/bin" "$tmp/build/run"
ln -s "$printer" "$tmp/build/bin/virtual-printer"
ln -s "$cli" "$tmp/build/bin/nivra-fp300-cli"
run="$tmp/build/run"
log="$run/virtual-printer.log"
run_it() { # output file: scripts/run headless on the programs above, its exit code
  local rc=0
  NIVRA_BUILD_DIR="$tmp/build" NIVRA_PREBUILT=1 NIVRA_PORT=0 "$run_script" --headless \
    >"$1" 2>&1 </dev/null || rc=$?
  echo "$rc"
}

# The first printer writes the log through a descriptor with an offset of its own (tee's), as a
# printer started with its output redirected does; a copy comes here to tell when it listens.
mkfifo "$tmp/printed" "$tmp/copy"
tee "$log" "$tmp/first.out" <"$tmp/printed" >"$tmp/copy" &
tee_pid=$!
"$printer" --listen 127.0.0.1:0 --serial FP300TEST01 --state "$run/state.json" \
  --journal "$run/journal.txt" >"$tmp/printed" 2>&1 &
first_pid=$!
exec 3<"$tmp/copy"
line=""
while IFS= read -r line <&3; do
  case "$line" in *"listening on"*) break ;; esac
done
case "$line" in
  *"listening on"*) ;;
  *) echo "FAILED: the first printer did not start"; exit 1 ;;
esac
cat <&3 >/dev/null & # drains the copy until the printer ends
journal_before="$(size_of "$run/journal.txt")"

rc="$(run_it "$tmp/second.out")"
check "scripts/run succeeds on the running printer (exit $rc)" [ "$rc" -eq 0 ]
check "it says it uses the running printer" grep -q "already runs on .*(pid $first_pid)" \
  "$tmp/second.out"
check "the first printer still runs" kill -0 "$first_pid"
check "no other printer took the state" grep -qx "pid $first_pid" "$run/state.json.lock"
check "the journal grew" [ "$(size_of "$run/journal.txt")" -gt "$journal_before" ]

kill -TERM "$first_pid"
wait "$first_pid" || true
wait "$tee_pid" || true
first_pid=""
tee_pid=""
check "the first printer printed the commands" grep -q "X RAPORU" "$tmp/first.out"
check "the log holds no zero bytes" no_nul_bytes "$log"
check "the log holds what the first printer wrote, all of it and nothing else" \
  cmp -s "$tmp/first.out" "$log"
cp "$log" "$tmp/first.log"

rc="$(run_it "$tmp/third.out")"
check "with no printer running, scripts/run starts its own (exit $rc)" [ "$rc" -eq 0 ]
check "and stops it at the end" grep -q "virtual printer stopped" "$tmp/third.out"
check "no lock is left" [ ! -e "$run/state.json.lock" ]
check "the previous log is kept whole" cmp -s "$tmp/first.log" "$log.1"
check "the new log is its own printer's" grep -q "stopped" "$log"

if [ "$failures" -ne 0 ]; then
  echo "--- scripts/run with a printer running:"
  cat "$tmp/second.out"
  echo "--- scripts/run alone:"
  cat "$tmp/third.out"
  exit 1
fi
