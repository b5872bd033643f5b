# Sourced by scripts/test and scripts/demo: makes sure the Debian packages the project needs are
# installed (apt-get as root), or names the missing ones and stops.
# Build tools, test libraries, the real SNMP peers, namespaces, the MIB checker and man tools, and
# what building and checking the Debian package takes (dpkg-dev, lintian; systemd for
# systemd-analyze and systemd-tmpfiles).
QSMUX_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
                libbenchmark-dev snmpd snmp snmptrapd iproute2 util-linux smitools man-db groff-base
                dpkg-dev lintian systemd pkg-config python3 binutils)

qsmux_install_packages() {
    local missing=() p
    for p in "${QSMUX_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if ((EUID != 0)); then
        echo "$(basename "$0"): missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
        exit 1
    fi
    echo "$(basename "$0"): installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
