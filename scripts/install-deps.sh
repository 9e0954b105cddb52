#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Safe to run again:
# nothing is downloaded when all packages are already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git ccache clang-format-14
  qt6-base-dev qt6-base-dev-tools libqt6printsupport6 libqt6opengl6-dev libgl-dev
  libftdi1-dev libusb-1.0-0-dev libserialport-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  poppler-utils fonts-dejavu-core fonts-liberation
  libreoffice-calc-nogui
  xvfb procps util-linux tzdata
  help2man dpkg-dev systemd lintian
  libcurl4-openssl-dev python3-aiosmtpd openssl dbus-daemon
  qt6-httpserver-dev qt6-websockets-dev qt6-charts-dev libmosquitto-dev mosquitto
  chromium chromium-driver python3-selenium prometheus
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
