#!/bin/sh
# Builds Zelt in ./build and then runs the program or every test.
#   ./build.sh run [arguments...]   build, then start zelt
#   ./build.sh test                 build, then run every test (CTest)
# Installs the Debian packages of tools/debian-packages.txt that are missing.
set -eu

cd "$(dirname "$0")"
root=$(pwd)
build="$root/build"

install_missing_packages() {
    missing=""
    for package in $(grep -v '^#' tools/debian-packages.txt); do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $package"
        fi
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        sudo_cmd=""
        if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
        $sudo_cmd apt-get update
        # shellcheck disable=SC2086
        $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    fi
}

configure_and_build() {
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$build"
}

command=${1:-}
case "$command" in
    run)
        shift
        install_missing_packages
        configure_and_build
        exec "$build/bin/zelt" "$@"
        ;;
    test)
        install_missing_packages
        configure_and_build
        cd "$build"
        jobs=$(nproc 2>/dev/null || echo 2)
        exec ctest --output-on-failure -j "$jobs"
        ;;
    *)
        echo "usage: $0 run [files...] | test" >&2
        exit 2
        ;;
esac
