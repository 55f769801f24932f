#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Only missing packages are installed, so a second run takes a moment.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 5.15
  zlib1g-dev qtbase5-dev libqt5opengl5-dev libqt5websockets5-dev qtmultimedia5-dev
  libqt5multimedia5-plugins libqt5svg5 qt5keychain-dev
  # FFmpeg 5.1
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev
  libswresample-dev libswscale-dev libavdevice-dev
  # X11 and PulseAudio
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxcomposite-dev libpulse-dev
  # presenter capture: one XCB connection per capturer with these extensions
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  # fonts: the player's time overlay and the CJK texts of the UI
  fonts-dejavu-core fonts-noto-cjk
  # MIME types: the player's playlist tells media files by them
  shared-mime-info
  # real parts for tests and the demo
  ffmpeg xvfb xauth x11-utils x11-xserver-utils libxcb-xtest0-dev xdotool pulseaudio pulseaudio-utils nginx-light libnginx-mod-rtmp
  libgl1-mesa-dri dbus gnome-keyring iproute2 procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# nginx-light's post-install starts a system nginx on port 80; the project runs its own.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
  systemctl stop nginx || true
fi
echo "deps: all present"
