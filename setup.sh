#!/usr/bin/env bash
# Installs every Debian package that building, running and testing KXQ Studio needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ccache git
  # framework and the libraries its modules link
  juce-modules-source libwebkit2gtk-4.0-dev libgtk-3-dev libcurl4-openssl-dev
  libflac-dev libvorbis-dev libogg-dev libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxdamage-dev libxkbcommon-dev libxcb1-dev libxext-dev libxi-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev libgl-dev
  libjpeg-dev libpng-dev zlib1g-dev
  # picture executable and picture review: X11 capture, text recognition
  libtesseract-dev tesseract-ocr-eng
  # the chat assistant's key in the desktop keyring (libsecret), the local model's
  # installer (curl, tar), and a real keyring daemon for the keyring test
  libsecret-1-dev curl tar gnome-keyring dbus-bin
  # the general-purpose XML parser the catalog benchmark measures against
  libpugixml-dev
  # tests
  googletest libgtest-dev libgmock-dev xvfb xauth
  # real VST3 plug-ins (/usr/lib/vst3) for the scan and picture tests and benchmarks,
  # and a font for the rendered text-recognition fixture
  zam-plugins fonts-dejavu-core
  # DAW adapters and their fake hosts
  python3
  # speech executable: recogniser and its US English model; its tests and
  # benchmark make spoken recordings with a speech synthesiser and sox
  libpocketsphinx-dev pocketsphinx-en-us espeak-ng sox
  # Logic's connection: the accessibility bus and synthetic input; its GTK
  # stand-in and the D-Bus session the end-to-end test runs in
  libatspi2.0-dev at-spi2-core libglib2.0-dev libxtst-dev dbus-daemon python3-gi gir1.2-gtk-3.0
  # the processor load the walk benchmark and the suite are tried beside;
  # the loopback of the DAW end-to-end tests' own network namespace
  stress-ng iproute2
  # the web page's tests: headless browser
  chromium
  # the window manager the single-instance, picture-window and window tests run under; the
  # window tests' pointer and keyboard, a user's window and a compositing
  # manager for the transparency test
  openbox xdotool x11-apps x11-utils xcompmgr
  # the desktop's resources (xrdb) for the window's scale test
  x11-xserver-utils
  # other keyboard layouts for the global shortcuts' tests (setxkbmap)
  x11-xkb-utils
  # the tray icon, tested with a real tray host
  trayer
  # a folder whose listing hangs (a network share that went away) for the
  # folder-listing and start-up tests: FUSE, with a file system in Python
  fuse3 python3-fusepy
  # page bridge (Boost.Beast and Asio) and its end-to-end test (headless Chromium, npm)
  libboost-dev chromium nodejs
)
# Debian's nodejs comes without npm; other node builds bring their own.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
