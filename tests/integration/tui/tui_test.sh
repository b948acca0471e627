#!/usr/bin/env bash
# Runs `tarnwick-cli tui` in a real terminal — a tmux session on a socket of its own — against
# the DXtrade and TWS simulators, types with send-keys and reads the screen with
# capture-pane. One part per run, so that ctest runs them side by side:
#   dxtrade  positions, orders, quotes and the book appear; a refused hotkey sends nothing; the
#            default hotkeys send the expected limit orders; cancel and close ask first; a
#            resize redraws; q leaves a clean shell with exit status 0
#   lost     the broker goes away and comes back: the header says reconnecting, then the data
#            returns; credentials refused end the session: the terminal is restored, the
#            reason printed, exit status 1
#   ibkr     the same picture from TWS with its quotes; a hotkey limit order and a refused one;
#            a close by an opposite market order; bad hotkeys and an unknown theme listed at
#            start; SIGTERM restores the terminal
# Every wait has a generous bound; nothing is timed.
set -u
part=$1
cli=$2
dx_sim=$3
tws_sim=$4
scenarios=$5

work=$(mktemp -d)
socket="tarnwick-tui-test-$$"
sim_pid=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for tool in tmux keyctl; do
  command -v "$tool" >/dev/null || { echo "$tool is required"; exit 1; }
done

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# start_sim BINARY SCENARIO: the simulator, stopping by itself when idle; sets PORT.
start_sim() {
  "$1" "$2" --log "$work/sim.log" --idle-timeout 120 >"$work/sim.port" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/sim.port" ] && break
    sleep 0.1
  done
  PORT=$(head -1 "$work/sim.port")
  [ -n "$PORT" ] || { echo "simulator did not start: $(cat "$work/sim.err")"; exit 1; }
}

# write_config TABLES: the configuration file, with a debug log in the work folder.
write_config() {
  mkdir -p "$work/home/.config/tarnwick"
  printf '%s\n[tui]\ndebug_log = "%s"\n' "$1" "$work/debug.log" \
    >"$work/home/.config/tarnwick/config.toml"
}

# The terminal: a shell in a detached tmux session (a private session keyring, a known
# prompt, only the environment given here).
tm() { tmux -L "$socket" "$@"; }
open_terminal() {
  tm -f /dev/null new-session -d -s tui -x 110 -y 30 \
    "env -i HOME=$work/home PATH=/usr/bin:/bin TERM=screen LANG=C.UTF-8 HISTFILE=/dev/null TARNWICK_KEYRING=@s \
     PS1='tui-shell\$ ' keyctl session - bash --norc --noprofile"
  wait_for 'tui-shell$' || exit 1
}
screen() { tm capture-pane -p -t tui; }

# wait_for TEXT [SECONDS]: until the screen shows TEXT; a failure shows the screen. Gives up
# early once the front end has ended (unless TEXT is the shell's prompt).
wait_for() {
  local limit=$((${2:-30} * 10))
  for _ in $(seq "$limit"); do
    screen | grep -qF -- "$1" && return 0
    [ "$1" != 'tui-shell$' ] && [ -s "$work/exit" ] && break
    sleep 0.1
  done
  fail "the screen never showed: $1"
  screen | sed 's/^/    | /'
  return 1
}

# wait_row WORD...: until a screen line holds these words in this order, blanks between.
wait_row() {
  local pattern=
  for word in "$@"; do
    pattern+="${pattern:+ +}$(printf '%s' "$word" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"
  done
  for _ in $(seq 300); do
    screen | grep -qE -- "$pattern" && return 0
    [ -s "$work/exit" ] && break
    sleep 0.1
  done
  fail "the screen never showed a row: $*"
  screen | sed 's/^/    | /'
  return 1
}

# The front end, with the terminal settings before and after it and its exit status.
start_tui() {
  tm send-keys -t tui "stty -g >$work/stty.before; $cli tui $*; echo \$? >$work/exit; stty -g >$work/stty.after" Enter
}

# wait_exit STATUS: the front end ended with STATUS and gave the terminal back as it was.
wait_exit() {
  for _ in $(seq 600); do
    [ -s "$work/stty.after" ] && break
    sleep 0.1
  done
  [ -s "$work/stty.after" ] || { fail "tui did not end"; screen | sed 's/^/    | /'; return; }
  [ "$(cat "$work/exit")" = "$1" ] || fail "exit status $(cat "$work/exit"), expected $1"
  cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal settings not restored"
  wait_for 'tui-shell$'
  if screen | grep -qF -e 'Positions' -e 'Watchlist'; then
    fail "the front end's screen is still there"
    screen | sed 's/^/    | /'
  fi
}

# count_log TEXT: the simulator's log lines holding TEXT.
count_log() { grep -cF -- "$1" "$work/sim.log"; }
expect_log() {
  [ "$(count_log "$1")" = "${2:-1}" ] || fail "simulator log: ${2:-1} line(s) with $1, got $(count_log "$1")"
}

# An order request the DXtrade simulator received: the Nth (from 1) body sent to PATH.
request_body() { grep -F "\"target\":\"$1" "$work/sim.log" | sed -n "${2}p"; }

part_dxtrade() {
  start_sim "$dx_sim" "$scenarios/dxtrade_live.json"
  write_config "[broker]
base_url = \"http://127.0.0.1:$PORT\"
username = \"tui-user\"
password = \"tui-pass\""
  open_terminal
  # IBM has no quotes: the selection starts on it, the first symbol given.
  start_tui IBM
  wait_for "TUI-1" 60 || return
  wait_for 'PAPER'
  wait_for 'Equity 50,250.50'
  wait_for 'Day P&L -42.00'
  wait_row AAPL 100 189.50 195.15 +565.00
  wait_row TSLA -20 430.60 431.60 -20.00
  wait_row 9001 MSFT BUY 50 0 405.50 WORKING
  wait_row IBM — — —
  wait_row AAPL 195.10 195.20 195.15
  wait_for 'Book IBM'

  # At once: the hotkey acts on IBM, which has no quote, and nothing is sent.
  tm send-keys -t tui '!'
  wait_for '! limit_buy IBM: nothing sent: no ask for IBM'
  expect_log '"target":"/api/orders/single"' 0

  # Down to AAPL: Shift+! buys 1 at the ask, Alt+1 sells 1 at the bid minus 0.05.
  tm send-keys -t tui j '!'
  wait_for 'sent BUY 1 AAPL LIMIT 195.20'
  tm send-keys -t tui M-1
  wait_for 'sent SELL 1 AAPL LIMIT 195.05'
  expect_log '"target":"/api/orders/single"' 2
  local buy sell field
  buy=$(request_body /api/orders/single 1)
  sell=$(request_body /api/orders/single 2)
  for field in '\"orderSide\":\"BUY\"' '\"orderType\":\"LIMIT\"' '\"quantity\":1,' \
    '\"limitPrice\":195.2,' '\"symbol\":\"AAPL\"' '\"timeInForce\":\"DAY\"'; do
    [[ "$buy" == *"$field"* ]] || fail "buy request lacks $field: $buy"
  done
  for field in '\"orderSide\":\"SELL\"' '\"quantity\":-1,' '\"limitPrice\":195.05,'; do
    [[ "$sell" == *"$field"* ]] || fail "sell request lacks $field: $sell"
  done

  # The orders pane: its book follows the selection; c asks, n sends nothing, y cancels.
  tm send-keys -t tui Tab
  wait_for 'Book MSFT'
  wait_row 300 405.40 405.60 200
  wait_row 405.65 700
  tm send-keys -t tui c
  wait_for 'Cancel order 9001 (BUY MSFT WORKING)? [y/N]'
  tm send-keys -t tui n
  wait_for 'nothing sent'
  expect_log '"target":"/api/orders/cancel' 0
  tm send-keys -t tui c
  wait_for '[y/N]'
  tm send-keys -t tui y
  wait_for 'sent '
  expect_log '"target":"/api/orders/cancel?accountId=TUI-1&orderChainId=9001"'

  # A terminal too small says so; back to its size, the screen is whole again.
  tm resize-window -t tui -x 60 -y 15
  wait_for 'terminal too small (need 80×20)'
  tm resize-window -t tui -x 110 -y 30
  wait_for 'Watchlist'
  wait_for 'Equity 50,250.50'
  screen | grep -qF 'terminal too small' && fail "the warning stayed after the resize"

  # The positions pane: x asks before closing AAPL by its position code.
  tm send-keys -t tui Tab
  tm send-keys -t tui x
  wait_for 'Close the position AAPL 100? [y/N]'
  tm send-keys -t tui y
  wait_for 'sent close the position AAPL 100'
  expect_log '"target":"/api/positions/close"'
  [[ "$(request_body /api/positions/close 1)" == *'\"positionCode\":\"AAPL-L\"'* ]] ||
    fail "close request: $(request_body /api/positions/close 1)"

  tm send-keys -t tui q
  wait_exit 0
  # The connectors' own lines went to the debug log, not over the screen.
  grep -qF '[order] POST' "$work/debug.log" || fail "debug log lacks the connector's lines"
  grep -qF '[tui] sent BUY 1 AAPL LIMIT 195.20' "$work/debug.log" || fail "debug log lacks the order"
  screen | grep -qF '[order]' && fail "connector lines reached the screen"
}

part_lost() {
  start_sim "$dx_sim" "$scenarios/dxtrade_lost.json"
  write_config "[broker]
base_url = \"http://127.0.0.1:$PORT\"
username = \"tui-user\"
password = \"tui-pass\"
[connection]
reconnect_max_ms = 1000"
  open_terminal
  start_tui
  # The platform closes the stream a few seconds after each connect: the header says so,
  # greys what it cannot vouch for, and the data comes back with the next connection.
  wait_for 'connected' 60 || return
  wait_for 'reconnecting (attempt 1' 60
  # A hotkey while reconnecting sends nothing and says why; nothing is kept to send later.
  tm send-keys -t tui '!'
  wait_for 'nothing sent: not connected to the broker (reconnecting' 10
  wait_for 'connected again' 60
  wait_for 'connected' 60
  tm send-keys -t tui q
  wait_exit 0
  grep -qF '[connect]' "$work/debug.log" || fail "debug log lacks the reconnect's lines"
  grep -qF '"target":"/api/orders/single"' "$work/sim.log" && fail "an order reached the platform"

  # Credentials the platform refuses cannot get better by retrying: the session ends.
  write_config "[broker]
base_url = \"http://127.0.0.1:$PORT\"
username = \"tui-user\"
password = \"wrong\""
  rm -f "$work/exit" "$work/stty.after"
  start_tui
  wait_exit 1
  wait_for 'Connection lost: login failed'
}

part_ibkr() {
  start_sim "$tws_sim" "$scenarios/ibkr_live.json"
  write_config "theme = \"Solarized\"
[broker]
broker_type = \"ibkr\"
base_url = \"\"
gateway_address = \"127.0.0.1:$PORT\"
[[hotkeys]]
key = \"Shift+!\"
action = \"limit_buy\"
quantity = 1.0
[[hotkeys]]
key = \"q\"
action = \"limit_sell\"
quantity = 1.0
[[hotkeys]]
key = \"Shift+X\"
action = \"close_position\""
  open_terminal
  start_tui
  wait_for 'DU111' 60 || return
  wait_for 'hotkey "q" (limit_sell) ignored: q is the key for quit'
  wait_for 'PAPER'
  wait_row AAPL 10 150.00
  wait_row TSLA -4 420.50
  wait_row 13 MSFT BUY 25
  wait_row 400.50 WORKING
  wait_for 'the ibkr connection offers no order book'
  wait_for 'Day P&L +12.50'

  wait_row AAPL 189.50 189.60 189.55

  # The selection starts on the first position: Shift+! buys 1 AAPL at the ask.
  tm send-keys -t tui '!'
  wait_for 'sent BUY 1 AAPL LIMIT 189.60'
  expect_log '"request":"place_order"'
  local placed field
  placed=$(grep -F '"request":"place_order"' "$work/sim.log")
  for field in '"action":"BUY"' '"totalQuantity":"1"' '"orderType":"LMT"' '"lmtPrice":"189.6"' \
    '"symbol":"AAPL"'; do
    [[ "$placed" == *"$field"* ]] || fail "place_order lacks $field: $placed"
  done
  # TSLA has no quote: nothing is sent.
  tm send-keys -t tui j '!'
  wait_for '! limit_buy TSLA: nothing sent: no ask for TSLA'
  expect_log '"request":"place_order"' 1
  # The close hotkey buys the short position back with a market order, at once.
  tm send-keys -t tui X
  wait_for 'sent BUY 4 TSLA MARKET'
  expect_log '"request":"place_order"' 2
  placed=$(grep -F '"request":"place_order"' "$work/sim.log" | sed -n 2p)
  for field in '"action":"BUY"' '"totalQuantity":"4"' '"orderType":"MKT"' '"symbol":"TSLA"'; do
    [[ "$placed" == *"$field"* ]] || fail "place_order lacks $field: $placed"
  done
  grep -qF 'unknown theme "Solarized" (dark, light, mono): using dark' "$work/debug.log" ||
    fail "debug log lacks the theme warning"

  # SIGTERM ends it like a quit, with the terminal restored.
  local shell tui_pid
  shell=$(tm display-message -p -t tui '#{pane_pid}')
  tui_pid=$(ps -o pid= --ppid "$shell" | head -1 | tr -d ' ')
  [ -n "$tui_pid" ] && kill -TERM "$tui_pid"
  wait_exit 0
}

"part_$part"
if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "tui $part: all checks passed"
