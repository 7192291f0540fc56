#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Quorvel.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-private-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev libqt6svg6 qcoro-qt6-dev
  libplist-dev libicu-dev libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev libsecret-1-dev libcpp-httplib-dev libxcb1-dev libxcb-randr0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus gnome-keyring tzdata fontconfig
  xvfb xauth xdotool openbox fonts-dejavu-core fonts-liberation2 fonts-urw-base35
  attr pkexec gnupg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
