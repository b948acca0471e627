#!/usr/bin/env bash
# One store situation, run inside a private D-Bus session (or none) and a private session
# keyring: starts the Secret Service the row asks for, seeds the stores, runs store_probe and
# reports what each store and the configuration file hold afterwards, one fact per line.
# Usage: situation.sh PROBE SECRET_SERVICE SS_SEED KERNEL_SEED KEYRING OPERATION CONFIG
#   SECRET_SERVICE: present (unlocked), failing (running, no usable collection) or absent
#   SS_SEED, KERNEL_SEED: a user name to store beforehand (with password "seeded"), or -
set -u
probe=$1 service=$2 ss_seed=$3 kernel_seed=$4 keyring=$5 operation=$6 config=$7

daemon=
case "$service" in
  present) printf 'test-keyring-password' |
             gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
           daemon=$! ;;
  failing) gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
           daemon=$! ;;
esac
stop_daemon() { [ -z "$daemon" ] || { kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; }; }
trap stop_daemon EXIT
if [ -n "$daemon" ]; then
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q true && break
    sleep 0.1
  done
fi

ss_store() { printf '%s' "$2" | secret-tool store --label=seed service tarnwick user "$1"; }
ss_read() { timeout 20 secret-tool lookup service tarnwick user "$1" 2>/dev/null; }
kernel_read() {
  local key
  key=$(keyctl search @s user "tarnwick:$1" 2>/dev/null) && keyctl pipe "$key"
}

if [ "$ss_seed" != - ]; then ss_store username "$ss_seed"; ss_store password seeded; fi
if [ "$kernel_seed" != - ]; then
  keyctl add user tarnwick:username "$kernel_seed" @s >/dev/null
  keyctl add user tarnwick:password seeded @s >/dev/null
fi

"$probe" "$keyring" "$operation" "$config"

for user in username password; do
  [ "$service" = absent ] || echo "secret service $user: $(ss_read $user)"
  echo "kernel keyring $user: $(kernel_read $user)"
done
if grep -q '^password' "$config"; then echo "file: keeps the credentials"; else echo "file: without credentials"; fi
