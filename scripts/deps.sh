#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the server and the tests need
# (only what is missing, so a second run is quick).
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkgconf ccache libgtest-dev libgmock-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  libpq-dev postgresql-15 nlohmann-json3-dev libcrypt-dev libssl-dev libzip-dev
  libxlsxwriter-dev libpugixml-dev libgumbo-dev libstb-dev libjpeg-dev libspng-dev libcurl4-openssl-dev
  zlib1g-dev libbrotli-dev libicu-dev python3-openpyxl)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  APT="$(dirname "$0")/apt_get.sh"
  "$APT" update -q
  "$APT" install -y -q --no-install-recommends "${missing[@]}"
fi
