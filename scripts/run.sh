#!/usr/bin/env bash
# Installs what is missing, builds Vintrel and starts its window, as the user who works at the
# screen and never as root: a window run as root would write root's files into that user's
# tree and put a root process on their display.
#
#   as a user:               builds and starts; asks sudo only when packages are missing
#   as root through sudo:    installs, then builds and starts as $SUDO_USER
#   as root after su:        the same, for the user who logged in
#   as root, one user account on the machine: the same, for that user
#   as root, no user account (a container): says so and starts as root
set -euo pipefail
cd "$(dirname "$0")/.."

build_and_start() {
  cmake --preset default
  cmake --build --preset default --target vintrel
  exec ./build/default/src/qt/vintrel "$@"
}

if [ "$(id -u)" -ne 0 ]; then
  if ! bash scripts/setup.sh --check; then
    command -v sudo >/dev/null ||
      { echo "run.sh: sudo is missing; run 'bash scripts/setup.sh' as root first" >&2; exit 1; }
    sudo bash scripts/setup.sh
  fi
  build_and_start "$@"
fi

bash scripts/setup.sh

# Who asked: sudo says so; after su the kernel's login uid still names the user who logged in.
user=${SUDO_USER:-}
why="who ran sudo"
if [ -z "$user" ] || [ "$user" = root ]; then
  user=
  login_uid=$(cat /proc/self/loginuid 2>/dev/null || true)
  if [ -n "$login_uid" ] && [ "$login_uid" != 0 ] && [ "$login_uid" != 4294967295 ]; then
    user=$(getent passwd "$login_uid" | cut -d: -f1)
    why="who logged in"
  fi
fi
if [ -z "$user" ]; then
  read -r uid_min uid_max < <(awk '$1=="UID_MIN"{a=$2} $1=="UID_MAX"{b=$2} END{print (a?a:1000), (b?b:60000)}' \
    /etc/login.defs 2>/dev/null || echo "1000 60000")
  mapfile -t people < <(getent passwd | awk -F: -v lo="$uid_min" -v hi="$uid_max" \
    '$3>=lo && $3<=hi && $7 !~ /(nologin|false)$/ {print $1}')
  case ${#people[@]} in
    0)
      echo "run.sh: running as root on a machine with no user account (a container?): starting Vintrel as root" >&2
      build_and_start "$@" ;;
    1)
      user=${people[0]}
      why="the one user account here" ;;
    *)
      echo "run.sh: not starting the Vintrel window as root, and this machine has several users" \
        "(${people[*]}). The packages are in place; run 'bash scripts/run.sh' as the one at the screen." >&2
      exit 1 ;;
  esac
fi

home=$(getent passwd "$user" | cut -d: -f6)
runuser -u "$user" -- test -r CMakeLists.txt -a -x . -a -r src ||
  { echo "run.sh: $user cannot read $PWD; put the repository where $user can (e.g. under $home)" >&2; exit 1; }
# The user builds in a tree they own: a root build from before (test.sh runs as root) is handed
# over, so that cmake and ninja can write there and a later root run still can.
mkdir -p build
chown "$user:" build
[ ! -e build/default ] || chown -R "$user:" build/default

# The display: runuser keeps DISPLAY. Root's X cookie is often unreadable for the user, so
# hand over the one for this display.
env_args=(HOME="$home")
if [ -n "${DISPLAY:-}" ] && command -v xauth >/dev/null; then
  cookie=$(xauth extract - "$DISPLAY" 2>/dev/null | base64 -w0 || true)
  if [ -n "$cookie" ]; then
    authority=$(runuser -u "$user" -- mktemp /tmp/vintrel-xauth.XXXXXX)
    base64 -d <<<"$cookie" | runuser -u "$user" -- xauth -f "$authority" merge - 2>/dev/null
    env_args+=(XAUTHORITY="$authority")
  fi
fi
runtime_dir=/run/user/$(id -u "$user")
if [ -d "$runtime_dir" ]; then env_args+=(XDG_RUNTIME_DIR="$runtime_dir"); else unset XDG_RUNTIME_DIR; fi

echo "run.sh: building and starting Vintrel as $user ($why), not as root" >&2
exec runuser -u "$user" -- env "${env_args[@]}" bash scripts/run.sh "$@"
