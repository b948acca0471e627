#!/usr/bin/env bash
# Runs tarnwick-cli as a process and checks exit statuses and the first line of its
# standard error for usage, help, version and configuration failures. Nothing here
# connects anywhere: every case fails before a connection or has no usable connector.
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
printf '[broker\n' > "$work/broken.toml"

failures=0
passed=0
# name | expected status | expected text in stdout+stderr | arguments...
check() {
  local name=$1 status=$2 text=$3
  shift 3
  local out rc
  out=$("$cli" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$status" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: status $rc (want $status), output:"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
    passed=$((passed + 1))
  fi
}

check "no subcommand" 2 "error: a subcommand is required but one was not provided"
check "unknown subcommand" 2 "error: the subcommand 'frobnicate' wasn't recognized" frobnicate
check "unknown option" 2 "Usage: tarnwick-cli" --bogus status
check "option without value" 2 "Usage: tarnwick-cli" status -c
check "help" 0 "Probe trade journal and trade history endpoints (dumps raw JSON)" --help
check "version" 0 "tarnwick-cli " --version
check "default config missing" 1 \
  "Error loading config: config error: Config file not found: $HOME/.config/tarnwick/config.toml. Copy config.example.toml to $HOME/.config/tarnwick/config.toml" \
  status
check "config unparsable" 1 "Error loading config: config error: Failed to parse $work/broken.toml: " \
  -c "$work/broken.toml" positions

# A configuration failure stops before any connection attempt.
out=$("$cli" -c "$work/absent.toml" status 2>&1)
if [[ "$out" == *"Connecting to"* ]]; then
  echo "FAIL config failure printed a Connecting line"
  failures=$((failures + 1))
else
  passed=$((passed + 1))
fi

# No HOME at all.
out=$(env -u HOME "$cli" accounts 2>&1); rc=$?
if [ "$rc" != 1 ] || [[ "$out" != "Error loading config: config error: Cannot determine home directory" ]]; then
  echo "FAIL no HOME: status $rc, output: $out"
  failures=$((failures + 1))
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
