#!/usr/bin/env bash
# Starts the real program on a virtual X display with a fresh home folder,
# waits (bounded) until it is running, sends SIGTERM, and expects exit code 0
# with the session marker removed: a termination signal ends a run as a
# normal quit does.
#
#   smoke.sh <program> [statistics | own-info]
#
# statistics (the default): the program gets information keys that configure
#   statistics (towards a closed local port, so nothing is ever delivered);
#   it is running once its database exists and its session marker is set.
# own-info: the program reads the Info.json beside it; it is running once its
#   database exists and it has repaired an unknown engine setting in the user
#   defaults of "app.tovrin.notebooks", which it finds only through that file.
# menus: as statistics; before the SIGTERM, the Help menu is opened from the
#   keyboard and its first enabled command, "Update Settings…" (this build
#   has no update feed, so "Check for Updates…" is disabled), must open the
#   "Update Settings" window.
set -euo pipefail

program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # a link stays a link
mode=${2:-statistics}
marker='tovrin.session.active.v1.app.tovrin.notebooks'

if [[ "${3:-}" != --on-display ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/data" "$work/config/tovrin" "$work/cache" "$work/runtime"
  chmod 700 "$work/runtime"
  info=()
  case $mode in
    statistics|menus)
      cat >"$work/Info.json" <<'JSON'
{"CFBundleIdentifier": "app.tovrin.notebooks", "CFBundleName": "Tovrin Notebooks",
 "CFBundleShortVersionString": "1.0.0", "CFBundleVersion": "1",
 "TovrinRavlenEndpoint": "https://127.0.0.1:9/", "TovrinRavlenKey": "smoke-test"}
JSON
      info=(TOVRIN_INFO="$work/Info.json") ;;
    own-info)
      echo '{"notebookEngine": "unknown/model"}' >"$work/config/tovrin/app.tovrin.notebooks.json" ;;
    *) echo "Unknown mode $mode"; exit 2 ;;
  esac
  env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u TOVRIN_INFO \
    HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" "${info[@]}" \
    xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$program" "$mode" --on-display
  exit $?
fi

database="$XDG_DATA_HOME/TovrinNotebooks/notebooks.sqlite"
defaults="$XDG_CONFIG_HOME/tovrin/app.tovrin.notebooks.json"
log="$XDG_CACHE_HOME/program.log"

running() {
  [[ -f "$database" ]] || return 1
  case $mode in
    statistics|menus) grep -q "\"$marker\"" "$defaults" 2>/dev/null ;;
    own-info) grep -q '"qwen/qwen3.5-9b"' "$defaults" 2>/dev/null ;;
  esac
}

"$program" >"$log" 2>&1 &
pid=$!

started=false
for _ in $(seq 1 600); do  # at most 60 seconds
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "The program ended before it was asked to:"; cat "$log"; exit 1
  fi
  if running; then
    started=true
    break
  fi
  sleep 0.1
done
if ! $started; then
  echo "The program did not come up within 60 seconds:"; cat "$log"; cat "$defaults" 2>/dev/null || true
  kill -KILL "$pid"; exit 1
fi

if [[ $mode == menus ]]; then
  window=$(xdotool search --sync --limit 1 --pid "$pid" --name '^Tovrin Notebooks$')
  opened=false
  for _ in $(seq 1 50); do  # at most 10 seconds: the first key may arrive before the window takes it
    xdotool windowfocus --sync "$window" key --clearmodifiers alt+h 2>/dev/null || true
    sleep 0.2
    xdotool key Return 2>/dev/null || true
    if xdotool search --pid "$pid" --name '^Update Settings$' >/dev/null 2>&1; then
      opened=true
      break
    fi
    xdotool key Escape 2>/dev/null || true
  done
  if ! $opened; then
    echo "Help › Update Settings… did not open the Update Settings window:"; cat "$log"
    kill -KILL "$pid"; exit 1
  fi
fi

kill -TERM "$pid"
for _ in $(seq 1 300); do  # at most 30 seconds
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "The program did not end within 30 seconds of SIGTERM:"; cat "$log"
  kill -KILL "$pid"; exit 1
fi
status=0
wait "$pid" || status=$?
if [[ $status -ne 0 ]]; then
  echo "The program ended with status $status after SIGTERM:"; cat "$log"; exit 1
fi
if grep -q "\"$marker\"" "$defaults" 2>/dev/null; then
  echo "The session marker was left set:"; cat "$defaults"; exit 1
fi
echo "The program ($mode) came up and ended cleanly on SIGTERM."
