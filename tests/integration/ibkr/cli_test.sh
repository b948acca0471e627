#!/usr/bin/env bash
# Runs tarnwick-cli as a process against the TWS simulator for every IBKR command: the four
# reports, probe-history, the live-account guard, a configured account TWS does not manage,
# nothing listening, and a rejected client id. HOME is a temporary folder holding the
# configuration; the CLI runs in a private session keyring.
set -u
cli=$1
sim=$2
scenarios=$3
work=$(mktemp -d)
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
command -v keyctl >/dev/null || { echo "keyctl is required (package keyutils)"; exit 1; }

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Starts the simulator on a scenario (it stops by itself when idle); sets PORT.
start_sim() {
  local n=${#sim_pids[@]}
  "$sim" "$1" --log "$work/sim$n.log" --idle-timeout 40 >"$work/sim$n.port" 2>"$work/sim$n.err" &
  sim_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/sim$n.port" ] && break
    sleep 0.1
  done
  PORT=$(head -1 "$work/sim$n.port")
  [ -n "$PORT" ] || { echo "simulator did not start: $(cat "$work/sim$n.err")"; exit 1; }
}

# write_config ADDRESS [extra lines for the account table]
write_config() {
  mkdir -p "$work/home/.config/tarnwick"
  printf '[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "%s"\n[account]\n%s\n' \
    "$1" "${2:-allow_live = false}" >"$work/home/.config/tarnwick/config.toml"
}

# run NAME ARGS...: runs the CLI; sets OUT, ERR and RC.
run() {
  local name=$1
  shift
  HOME=$work/home keyctl session - env TARNWICK_KEYRING=@s "$cli" "$@" \
    >"$work/$name.out" 2>"$work/$name.err"
  RC=$?
  OUT=$(cat "$work/$name.out")
  ERR=$(cat "$work/$name.err")
}

# expect_report NAME COMMAND EXPECTED_STDOUT
expect_report() {
  run "$1" "$2"
  if [ "$RC" != 0 ] || [ "$OUT" != "$3" ]; then
    fail "$1: status $RC"
    diff <(echo "$3") <(echo "$OUT") | sed 's/^/    /'
    echo "$ERR" | sed 's/^/    stderr: /'
  fi
}

expect_err() {
  [[ "$ERR" == *"$2"* ]] || fail "$1: standard error lacks: $2"$'\n'"$ERR"
}

# ---- The four reports ----
start_sim "$scenarios/ibkr_reports.json"
write_config "127.0.0.1:$PORT"

expect_report status status "=== Account Status ===
Account:  DU111 (DU111)
Type:     Paper
Currency: USD

--- Metrics ---
Equity:              99000.00
Cash Balance:        50000.75
Available Funds:     80000.25
Open P&L:              -25.50
Initial Margin:       1500.00

Positions: 2
Orders:    1"
expect_err status "[ibkr] connecting to 127.0.0.1:$PORT with client_id=2001"$'\n'"[ibkr] connected successfully (server_version=176)"

expect_report positions positions "Symbol          Qty         Cost   Cost Basis
----------------------------------------------
AAPL           -3.0       300.00       100.00
NVDA           12.5       500.00        40.00"

# Only the current account's orders: DU222's AAPL order is not DU111's.
expect_report orders orders "Symbol       Side     Type      Qty      Price     Status
----------------------------------------------------------
TSLA          BUY    LIMIT    100.0     190.50    PENDING"

expect_report accounts accounts "=== Accounts ===
  DU111 (DU111) - Paper  *
  DU222 (DU222) - Paper "

# A configured account that TWS does not manage: the first managed account, silently.
write_config "127.0.0.1:$PORT" 'id = "DU999"'
expect_report unmanaged accounts "=== Accounts ===
  DU111 (DU111) - Paper  *
  DU222 (DU222) - Paper "
write_config "127.0.0.1:$PORT" 'id = "DU222"'
expect_report managed_choice positions "Symbol          Qty         Cost   Cost Basis
----------------------------------------------
TSLA            7.0      1403.50       200.50"
expect_report managed_choice_orders orders "Symbol       Side     Type      Qty      Price     Status
----------------------------------------------------------
AAPL         SELL STOP_LIMIT      5.0     180.00    PENDING"

# ---- probe-history: the stream's own order events are printed; the request does nothing ----
start_sim "$scenarios/ibkr_probe.json"
write_config "127.0.0.1:$PORT"
run probe probe-history
[ "$RC" = 0 ] || fail "probe: status $RC"$'\n'"$ERR"
[ "$(grep -c '^=== ORDERS event: account=DU111 count=1 ===$' <<<"$OUT")" = 2 ] ||
  fail "probe: want two ORDERS events"$'\n'"$OUT"
[[ "$OUT" == *'"status": "PENDING",'*'"filledQuantity": null,'*'"status": "FILLED",'*'"averagePrice": 150.2,'*'"filledQuantity": 10.0,'* ]] ||
  fail "probe: the open order, then its status"$'\n'"$OUT"
[[ "$OUT" == *$'\n'"Total orders received: 2" ]] || fail "probe: summary"$'\n'"$OUT"
expect_err probe "Orders from WS handshake: 0"
expect_err probe "POST sent, listening for WS response..."
expect_err probe "[ws] other event: Discriminant(2)"

# ---- The live-account guard ----
start_sim "$scenarios/ibkr_live.json"
write_config "127.0.0.1:$PORT"
run live accounts
[ "$RC" = 1 ] || fail "live: status $RC"
expect_err live "Connection failed: live account guard: account U1234567 is not a paper account (paperMoney=Some(false)). Set allow_live = true to trade on live accounts."
[ -z "$OUT" ] || fail "live: printed a report"
write_config "127.0.0.1:$PORT" "allow_live = true"
expect_report live_allowed accounts "=== Accounts ===
  U1234567 (U1234567) - Live  *"

# ---- Connection failures ----
# A port that refuses connections: the simulator holds it without listening.
echo '{"listen": false}' >"$work/refusing.json"
start_sim "$work/refusing.json"
closed_port=$PORT
write_config "127.0.0.1:$closed_port"
run refused status
[ "$RC" = 1 ] || fail "refused: status $RC"
expect_err refused "Connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:$closed_port (client_id=2001): "
[[ "$ERR" == *" — is TWS/Gateway running and accepting API connections?" ]] ||
  fail "refused: hint"$'\n'"$ERR"

start_sim "$scenarios/ibkr_reject.json"
write_config "127.0.0.1:$PORT"
run rejected status
[ "$RC" = 1 ] || fail "rejected: status $RC"
expect_err rejected "Connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:$PORT (client_id=2001): "
[[ "$ERR" == *" — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that TWS is running and API connections are enabled." ]] ||
  fail "rejected: hint"$'\n'"$ERR"

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all IBKR CLI checks passed"
