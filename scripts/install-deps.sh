#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Idempotent: when every package is already there it returns without touching apt.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build make pkg-config git
  # libraries
  libcli11-dev libcurl4-openssl-dev nlohmann-json3-dev libsecret-1-dev
  libfmt-dev libutf8proc-dev libsimdjson-dev
  # tests and their real peers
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
  # the Debian package and its checks: building, dependencies, man pages, lintian
  dpkg-dev file groff-base man-db lintian
  # the fuzz targets need clang's libFuzzer (16: see tests/extra/CMakeLists.txt)
  clang-16 libclang-rt-16-dev
  # the format check of the sources, and the static analysis (make tidy)
  clang-format clang-tidy-16
  # a compiler cache, used by the build when present
  ccache
  # benchmarks
  hyperfine curl time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
