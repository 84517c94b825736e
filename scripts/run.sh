#!/usr/bin/env bash
# Installs what is missing, builds Vintrel and starts its window, as the user who works at the
# screen and never as root: a window run as root would write root's files into that user's
# tree and put a root process on their display. Works from any folder:
#
#   as a user:               builds and starts; asks sudo only when packages are missing; a
#                            checkout the user cannot write is built in ~/.cache/vintrel
#   as root through sudo:    installs, then builds and starts as $SUDO_USER
#   as root after su:        the same, for the user who logged in
#   as root, one user account on the machine: the same, for that user
#   as root, a checkout that user cannot read (root's home): builds and installs the package
#                            (the program and its udev rule) as root, starts it as that user
#   as root, no user account (a container): says so and starts as root
set -euo pipefail
cd "$(dirname "$0")/.."

build_and_start() {
  local dir=build/default
  # A clone someone else owns, or a build folder a root run left behind: build beside the
  # user's other caches instead of failing to write here.
  local writable=0
  if [ -e build ]; then
    [ -w build ] && { [ ! -e "$dir" ] || [ -w "$dir" ]; } && writable=1
  else
    [ -w . ] && writable=1
  fi
  if [ "$writable" = 0 ]; then
    dir=${XDG_CACHE_HOME:-$HOME/.cache}/vintrel/build-$(printf '%s' "$PWD" | sha1sum | cut -c1-12)
    echo "run.sh: $(id -un) cannot write to $PWD: building in $dir" >&2
  fi
  cmake --preset default -B "$dir"
  cmake --build "$dir" --target vintrel
  exec "$dir/src/qt/vintrel" "$@"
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

# By the full path: every folder above the checkout must let the user through (root's home
# does not), and a relative test from here would not look at them.
if ! runuser -u "$user" -- test -r "$PWD/CMakePresets.json" -a -x "$PWD" -a -r "$PWD/src"; then
  # The user cannot build here, so root builds the package (the product alone, no tests) and
  # installs it: the program, and the udev rule that gives the user the modem's port.
  dir=build/package
  cmake --preset default -B "$dir" -DVINTREL_BUILD_TESTS=OFF -DVINTREL_BUILD_BENCH=OFF
  cmake --build "$dir"
  rm -f "$dir"/vintrel_*.deb
  (cd "$dir" && cpack -G DEB)
  deb=$(ls "$PWD/$dir"/vintrel_*.deb)
  apt-get install -y -q --reinstall "$deb"
  echo "run.sh: $user cannot read $PWD, so root built and installed $(basename "$deb")" \
    "(/usr/bin/vintrel and its udev rule); starting /usr/bin/vintrel as $user ($why), not as root" >&2
  cd "$home" 2>/dev/null || cd /
  exec runuser -u "$user" -- env "${env_args[@]}" /usr/bin/vintrel "$@"
fi

# The user builds in a tree they own: a root build from before (test.sh runs as root) is handed
# over, so that cmake and ninja can write there and a later root run still can.
mkdir -p build
chown "$user:" build
[ ! -e build/default ] || chown -R "$user:" build/default

echo "run.sh: building and starting Vintrel as $user ($why), not as root" >&2
exec runuser -u "$user" -- env "${env_args[@]}" bash scripts/run.sh "$@"
