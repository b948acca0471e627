#!/usr/bin/env bash
# The credential store in each situation it meets: a Secret Service that works, fails or is
# not there, and a kernel keyring that holds the credentials or not. Every row runs in its own
# private D-Bus session (gnome-keyring-daemon, HOME and XDG_RUNTIME_DIR in a temporary
# folder) and its own session keyring, so no real store is touched.
set -u
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session gnome-keyring-daemon secret-tool keyctl; do
  command -v "$tool" >/dev/null || { echo "$tool is required (scripts/install-deps test)"; exit 1; }
done
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

failures=0
# row NAME SECRET_SERVICE SS_SEED KERNEL_SEED KEYRING OPERATION -- EXPECTED_TEXT... [-- UNEXPECTED_TEXT...]
# (KEYRING "none" names no kernel keyring, so the kernel keyring refuses everything)
row() {
  local name=$1 service=$2 ss_seed=$3 kernel_seed=$4 keyring=$5 operation=$6
  shift 7
  local expected=() unexpected=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do expected+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  unexpected=("$@")

  local work
  work=$(mktemp -d)
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  printf '[broker]\nbase_url = "https://127.0.0.1:9"\nusername = "trader"\npassword = "s3cret"\n' \
    > "$work/config.toml"
  local run=(keyctl session - bash "$here/situation.sh" "$probe" "$service" "$ss_seed"
             "$kernel_seed" "$keyring" "$operation" "$work/config.toml")
  local out
  if [ "$service" = absent ]; then
    out=$(HOME=$work/home XDG_RUNTIME_DIR=$work/run DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
          timeout 60 "${run[@]}" 2>&1)
  else
    out=$(HOME=$work/home XDG_RUNTIME_DIR=$work/run timeout 60 dbus-run-session -- "${run[@]}" 2>&1)
  fi
  rm -rf "$work"

  local problems=()
  for line in "${expected[@]}"; do
    grep -qF -- "$line" <<<"$out" || problems+=("missing: $line")
  done
  for text in "${unexpected[@]}"; do
    grep -qF -- "$text" <<<"$out" && problems+=("unexpected: $text")
  done
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    echo "$out" | sed 's/^/    | /'
    failures=$((failures + 1))
  fi
}

lost="which does not keep them across a reboot; after a reboot, store them again with \`tarnwick-cli login\`."
hint="Put username and password under [broker] in the configuration file (the next run moves them into the credential store), or run \`tarnwick-cli login\`"

# Moving the credentials out of the file.
row "Secret Service present: both stores take them" present - - @s migrate -- \
  "loaded" "secret service username: trader" "secret service password: s3cret" \
  "kernel keyring username: trader" "kernel keyring password: s3cret" "file: without credentials" \
  -- "warning:"
row "no Secret Service: the kernel keyring, with a warning" absent - - @s migrate -- \
  "loaded" "warning: [config] The credentials are in the kernel keyring only (the Secret Service is not reachable: " \
  "$lost" "kernel keyring password: s3cret" "file: without credentials"
row "Secret Service failing: the kernel keyring, with a warning saying why" failing - - @s migrate -- \
  "loaded" "warning: [config] The credentials are in the kernel keyring only (the Secret Service refused it: " \
  "$lost" "kernel keyring username: trader" "secret service password: " "file: without credentials"
row "no store takes them: they stay in the file" failing - - none migrate -- \
  "loaded" "warning: [config] The credentials were not moved out of " "They stay in that file" \
  "file: keeps the credentials" "secret service password: " -- "s3cret."

# Reading them back.
row "after a reboot: the Secret Service alone" present reboot-user - @s read -- \
  "username: reboot-user" "password: seeded"
row "the Secret Service answers before the kernel keyring" present ss-user kernel-user @s read -- \
  "username: ss-user"
row "an existing user: the kernel keyring alone" present - kernel-user @s read -- \
  "username: kernel-user" "password: seeded"
row "no Secret Service: the kernel keyring" absent - kernel-user @s read -- "username: kernel-user"
row "Secret Service failing: the kernel keyring" failing - kernel-user @s read -- "username: kernel-user"
row "nowhere: the error says how to give them" present - - @s read -- \
  "username error: No matching entry found in the Secret Service or the kernel keyring. $hint"
row "nowhere, no Secret Service: the error says why and how" absent - - @s read -- \
  "username error: No matching entry found in the kernel keyring (the Secret Service is not reachable: " \
  "$hint"

[ "$failures" -eq 0 ] && echo "all situations passed"
[ "$failures" -eq 0 ]
