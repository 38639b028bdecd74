#!/usr/bin/env bash
# Installs the Debian 12 packages of the project.
#   bash scripts/install-deps.sh          what building and running need: the
#                                         toolchain and the libraries
#   bash scripts/install-deps.sh --test   that, and what the tests need: the test
#                                         libraries and the real peers they start
# Idempotent: when every package is already there it returns without touching apt.
# No system service starts or stays enabled because of it: the tests start their
# own servers on 127.0.0.1, and a workstation has no use for an nginx or an sshd
# that an install left running.
set -euo pipefail

case "${1:-}" in
  "") with_tests=0 ;;
  --test) with_tests=1 ;;
  *)
    echo "usage: bash scripts/install-deps.sh [--test]" >&2
    exit 2
    ;;
esac

build_packages=(
  # toolchain, and a compiler cache that the build uses when present
  g++ cmake ninja-build make pkg-config git ccache
  # libraries (libcurl, libsecret and OpenSSL are opened at run time; their
  # headers give the types of the entry points)
  libcli11-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsecret-1-dev
  libfmt-dev libutf8proc-dev libsimdjson-dev
  # make deb: dpkg-shlibdeps finds the package's dependencies, with file's help
  dpkg-dev file
)

test_packages=(
  # test libraries, the tests' HTTP server and terminal emulator
  libgtest-dev libgmock-dev libcpp-httplib-dev libvterm-dev
  # counts the files a run opens (the certificate store read once)
  strace
  dbus gnome-keyring libsecret-tools
  # the real servers of tests/real: nginx (TLS, HTTP/2) in front of the GitHub
  # stand-in and of git-http-backend (run by fcgiwrap), OpenSSH's sshd with
  # git-shell, a test authority made with openssl, and nss_wrapper for the
  # account that ssh and sshd look up
  nginx-light fcgiwrap openssh-server openssh-client openssl libnss-wrapper
  # a FUSE file system, which refuses renameat2's RENAME_NOREPLACE as NFS and 9p do
  bindfs
  # the shells whose completion scripts the tests run
  bash-completion zsh fish
  # the Debian package's checks: man pages, lintian
  groff-base man-db lintian
  # the fuzz targets need clang's libFuzzer (16: see tests/extra/CMakeLists.txt)
  clang-16 libclang-rt-16-dev
  # the format check of the sources, and the static analysis (make tidy)
  clang-format clang-tidy-16
  # benchmarks
  hyperfine curl time
)

packages=("${build_packages[@]}")
[ "$with_tests" = 1 ] && packages+=("${test_packages[@]}")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Debian's maintainer scripts start a service only when /usr/sbin/policy-rc.d
# allows it; 101 forbids it (as container images do). Whatever policy the machine
# had is put back when this script ends, however it ends.
policy=/usr/sbin/policy-rc.d
held=""     # the machine's own policy, moved aside
holding=0   # ours is in place
release_services() {
  [ "$holding" = 1 ] || return 0
  if [ -n "$held" ]; then
    $sudo mv -f "$held" "$policy"
  else
    $sudo rm -f "$policy"
  fi
  holding=0
}
trap release_services EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

hold_services() {
  if [ -e "$policy" ] || [ -L "$policy" ]; then
    held=$($sudo mktemp "$policy.held.XXXXXX")
    $sudo mv -f "$policy" "$held"
  fi
  holding=1
  printf '#!/bin/sh\n# scripts/install-deps.sh of orvanta-cli: no service starts during its install.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 0755 "$policy"
}

# policy-rc.d stops the start, not the enabling: a newly installed package's
# units and init scripts would start at the next boot. Those of the packages this
# run installed (dependencies included) are disabled again, the way Debian
# remembers across upgrades; packages that were already there keep their state.
disable_new_services() {
  local pkg file unit
  for pkg in "$@"; do
    while read -r file; do
      unit=${file##*/}
      case "$file" in
        */systemd/system/*@.*) ;;
        /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /lib/systemd/system/*.timer | \
          /usr/lib/systemd/system/*.service | /usr/lib/systemd/system/*.socket | /usr/lib/systemd/system/*.timer)
          $sudo deb-systemd-helper disable "$unit" >/dev/null ||
            echo "install-deps: could not disable $unit: run systemctl disable $unit" >&2
          ;;
        /etc/init.d/*)
          $sudo update-rc.d "$unit" disable >/dev/null 2>&1 ||
            echo "install-deps: could not disable $unit: run update-rc.d $unit disable" >&2
          ;;
      esac
    done < <(dpkg-query -L "$pkg" 2>/dev/null)
  done
}

all_installed() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

echo "Installing: ${missing[*]}" >&2
before=$(all_installed)
hold_services
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
mapfile -t new_packages < <(comm -13 <(printf '%s\n' "$before") <(all_installed))
disable_new_services "${new_packages[@]}"
release_services
