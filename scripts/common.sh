# Shared by the build scripts: one build folder, ccache across clones.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELK_BUILD_DIR:-$root/build}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs="${VELK_JOBS:-$(nproc)}"

configure() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" ${VELK_CMAKE_ARGS:-}
}
