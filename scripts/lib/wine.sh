# Wine environment shared by scripts/probe and the Wine test suite. Source it.
#   velk_wine_env PREFIX_DIR   exports WINEPREFIX, WINEARCH, WINEDEBUG, LC_ALL
#   velk_wine_prefix           creates the prefix once (windows never managed)
#   velk_xvfb_start / velk_xvfb_stop   one Xvfb of our own, ended by its PID; with
#                              VELK_XVFB_SHARED=1 and DISPLAY set, the caller's is used
#   velk_wine ARGS...          wine ARGS, as the prefix's owner
# When run as root, Wine runs as the unprivileged user 'nobody' (VELK_WINE_USER),
# since Wine run as root ignores the read-only attribute.

VELK_WINE_USER=${VELK_WINE_USER:-nobody}

velk_wine_env() {
  export WINEPREFIX="$1"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The Japanese ANSI code page, in which hosts read the device's Shift JIS
  # name and the dialog's texts through the ANSI calls.
  if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    export LC_ALL=ja_JP.UTF-8
  fi
}

velk_is_root() { [ "$(id -u)" = 0 ]; }

# Runs a command as the Wine user: itself when not root.
velk_as_wine_user() {
  if velk_is_root; then
    setpriv --reuid="$VELK_WINE_USER" --regid="$(id -g "$VELK_WINE_USER")" --clear-groups \
      env HOME="$(dirname "$WINEPREFIX")" "$@"
  else
    "$@"
  fi
}

# True when the Wine user may read PATH (and every folder above it).
velk_wine_user_can_reach() {
  velk_is_root || return 0
  setpriv --reuid="$VELK_WINE_USER" --regid="$(id -g "$VELK_WINE_USER")" --clear-groups \
    test -r "$1" 2>/dev/null
}

velk_wine_prefix() {
  local parent
  parent=$(dirname "$WINEPREFIX")
  mkdir -p "$parent"
  if velk_is_root; then chown "$VELK_WINE_USER" "$parent"; fi
  if [ ! -f "$WINEPREFIX/.velk-ready" ]; then
    rm -rf "$WINEPREFIX"
    velk_as_wine_user wineboot -i >/dev/null 2>&1 || true
    velk_as_wine_user wineserver -w || true
    # Unmanaged windows: without a window manager, hiding a managed window waits 2 s.
    velk_as_wine_user wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    velk_as_wine_user wineserver -w || true
    velk_as_wine_user touch "$WINEPREFIX/.velk-ready"
  fi
}

velk_xvfb_start() {
  # A test run starts one Xvfb and shares it with every runner it calls.
  if [ -n "${VELK_XVFB_SHARED:-}" ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -ac >/dev/null 2>&1 &
    VELK_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && return 0
      kill -0 "$VELK_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}

velk_xvfb_stop() {
  if [ -n "${VELK_XVFB_SHARED:-}" ] && [ -z "${VELK_XVFB_PID:-}" ]; then return 0; fi
  # Our prefix's wineserver holds the display; end it first.
  if [ -n "${WINEPREFIX:-}" ]; then velk_as_wine_user wineserver -k 2>/dev/null || true; fi
  if [ -n "${VELK_XVFB_PID:-}" ]; then
    kill "$VELK_XVFB_PID" 2>/dev/null || true
    wait "$VELK_XVFB_PID" 2>/dev/null || true
    VELK_XVFB_PID=
  fi
}

velk_wine() { velk_as_wine_user wine "$@"; }
