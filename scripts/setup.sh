#!/usr/bin/env bash
# Prepares a Debian 12 machine for the native and Windows builds and their tests.
# Idempotent: when everything is in place it only checks and returns.
set -euo pipefail

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake ninja-build python3 python3-pefile g++ clang libclang-rt-dev
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  clang-19 lld-19 llvm-19 lldb-19 clang-tidy-19
  libwine-dev wine wine32:i386 wine64
  wixl msitools osslsigncode openssl
  clang-tidy cppcheck gcovr
  util-linux procps bsdextrautils
  jq
  rapidjson-dev
  node-spdx-license-ids node-spdx-exceptions
)

# The URI of the Debian archive that serves this release's main suite, as apt is
# configured (one-line or deb822 sources alike).
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v suite="$codename" '$1 == suite { print $2; exit }'
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=
apt_update() { [ -n "$updated" ] || { $SUDO apt-get update -qq; updated=1; }; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}" >&2
  apt_update
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine's 32-bit loader is an i386 Linux program. Some kernels (virtual machines with
# 32-bit user code switched off) refuse to run i386 programs; there the i386 programs
# run through QEMU's user-mode emulation, registered with binfmt_misc. QEMU 7.2 of
# Debian 12 mishandles Wine's address-space reservation (a start then takes a minute),
# so the newer QEMU of the backports suite is used, from the machine's own mirror.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  qemu_ok=
  if installed qemu-user-static; then
    v=$(dpkg-query -W -f='${Version}' qemu-user-static)
    dpkg --compare-versions "$v" ge 1:8.2 && qemu_ok=1
  fi
  if [ -z "$qemu_ok" ]; then
    suite="$(. /etc/os-release && echo "$VERSION_CODENAME")-backports"
    if ! grep -rqs -- "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      # The backports suite comes from the Debian mirror this machine already uses.
      mirror=$(debian_mirror)
      if [ -z "$mirror" ]; then
        apt_update
        mirror=$(debian_mirror)
      fi
      if [ -z "$mirror" ]; then
        echo "setup: no Debian mirror found in apt's sources; add $suite by hand" >&2
        exit 1
      fi
      echo "deb $mirror $suite main" |
        $SUDO tee /etc/apt/sources.list.d/orvane-backports.list >/dev/null
      updated=
    fi
    echo "setup: installing qemu-user-static from $suite" >&2
    apt_update
    $SUDO apt-get install -y -qq --no-install-recommends -t "$suite" qemu-user-static >/dev/null
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo -1 | $SUDO tee /proc/sys/fs/binfmt_misc/qemu-i386 >/dev/null
  fi
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
    $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || {
    echo "setup: i386 programs cannot run on this machine (needed by Wine)" >&2
    exit 1
  }
fi
