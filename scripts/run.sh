#!/usr/bin/env bash
# Installs what is missing, builds Vintrel and starts its window, as the user who asked for it:
# a window run as root would own that user's display and write root's files into the tree.
#
#   as a user:              builds and starts; asks sudo only when packages are missing
#   as root through sudo:   installs, then builds and starts as $SUDO_USER
#   as root after su:       the same, for the user who logged in
#   as root with no other user on the machine (a container): says so and starts as root
set -euo pipefail
cd "$(dirname "$0")/.."

build_and_start() {
  cmake --preset default
  cmake --build --preset default --target vintrel
  exec ./build/default/src/vintrel "$@"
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
if [ -z "$user" ] || [ "$user" = root ]; then
  user=
  login_uid=$(cat /proc/self/loginuid 2>/dev/null || true)
  if [ -n "$login_uid" ] && [ "$login_uid" != 0 ] && [ "$login_uid" != 4294967295 ]; then
    user=$(getent passwd "$login_uid" | cut -d: -f1)
  fi
fi

if [ -z "$user" ]; then
  read -r uid_min uid_max < <(awk '$1=="UID_MIN"{a=$2} $1=="UID_MAX"{b=$2} END{print (a?a:1000), (b?b:60000)}' \
    /etc/login.defs 2>/dev/null || echo "1000 60000")
  people=$(getent passwd | awk -F: -v lo="$uid_min" -v hi="$uid_max" \
    '$3>=lo && $3<=hi && $7 !~ /(nologin|false)$/ {printf "%s ", $1}')
  if [ -n "$people" ]; then
    echo "run.sh: not starting the Vintrel window as root. The packages are in place; run" >&2
    echo "        bash scripts/run.sh    as the user who works at the screen (one of: ${people% })," >&2
    echo "        or as root: sudo -u NAME bash scripts/run.sh" >&2
    exit 1
  fi
  echo "run.sh: running as root on a machine with no other user (a container?): starting Vintrel as root" >&2
  build_and_start "$@"
fi

# The user builds in a tree they own: a root build from before (test.sh runs as root) is handed
# over, so that cmake and ninja can write there and the next root run still can.
home=$(getent passwd "$user" | cut -d: -f6)
runuser -u "$user" -- test -r CMakeLists.txt -a -x . -a -r src ||
  { echo "run.sh: $user cannot read $PWD; put the repository where $user can (e.g. under $home)" >&2; exit 1; }
mkdir -p build
chown "$user:" build
[ -e build/default ] && chown -R "$user:" build/default
echo "run.sh: building and starting Vintrel as $user" >&2
# runuser keeps DISPLAY and XAUTHORITY; XDG_RUNTIME_DIR is the user's own.
runtime_dir=/run/user/$(id -u "$user")
[ -d "$runtime_dir" ] && export XDG_RUNTIME_DIR=$runtime_dir || unset XDG_RUNTIME_DIR
exec runuser -u "$user" -- env HOME="$home" bash scripts/run.sh "$@"
