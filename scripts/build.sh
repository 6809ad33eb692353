#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build), everything or only
# the targets named in BUILD_TARGETS. Extra arguments go to cmake.
# PGO=1 builds from a profile (gcc): vantrel instrumented first, for a
# scripted session of every display mode, a sweep and the analysis; then
# everything from what that session measured. The profile is made again only
# when a source is newer than it.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
configure() { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null; }

# Whether the profile in $1 was made from the sources as they are.
profile_current() {
    [ -e "$1/made" ] && [ -z "$(find "$top" \( -path "$build" -o -path "$top/.git" -o -name 'build*' -o -name node_modules \) -prune \
        -o -type f -newer "$1/made" \( -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt \) -print -quit)" ]
}

if [ "${PGO:-0}" = 1 ]; then
    profile="$build/profile"
    if ! profile_current "$profile"; then
        configure -DVANTREL_PROFILE=generate -DVANTREL_PROFILE_DIR="$profile" "$@"
        cmake --build "$build" -j"$(nproc)" --target vantrel
        rm -rf "$profile"
        # On the built-in board, whatever the user's defaults file names (a
        # line, a results store).
        session=$(mktemp -d)
        trap 'rm -rf "$session"' EXIT
        (cd "$session" && "$build/vantrel" --no-config --ui none --ticks 0 --fast --analysis-csv analysis.csv \
            --keys 'frames:200 F5 frames:200 F5 frames:200 F5 F8 waitkey "64" Enter waitkey Esc frames:20' >/dev/null)
        touch "$profile/made"
    fi
    set -- -DVANTREL_PROFILE=use -DVANTREL_PROFILE_DIR="$profile" "$@"
else
    set -- -DVANTREL_PROFILE= "$@"
fi
configure "$@"
cmake --build "$build" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
