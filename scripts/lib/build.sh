# shellcheck shell=bash
# Configures and builds velk's trees. Source it; run from the repository root.
#   velk_build_win32 [TARGET...]   build/win32: velk.dll and its Windows hosts
#                      (MinGW-w64, Release); all of them, or only the targets named
#   velk_build_native  build/native: the core and its tests (Debug)
#   velk_build_asan    build/native-asan: the same under ASan and UBSan
# VELK_BUILD_ROOT (default build) moves the trees elsewhere.

VELK_BUILD_ROOT=${VELK_BUILD_ROOT:-build}

# velk_build_tree DIR "CONFIGURE OPTIONS" [TARGET...]
# Output goes to DIR/build.log; its end is shown when a step fails.
velk_build_tree() {
  local dir=$1 options=$2 targets=()
  shift 2
  local t
  for t in "$@"; do targets+=(--target "$t"); done
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  if cmake -S . -B "$dir" $options >"$dir/build.log" 2>&1 &&
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >>"$dir/build.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$dir/build.log" >&2
  return 1
}

velk_build_win32() {
  velk_build_tree "$VELK_BUILD_ROOT/win32" \
    "-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release" "$@"
}

velk_build_native() {
  velk_build_tree "$VELK_BUILD_ROOT/native" "-DCMAKE_BUILD_TYPE=Debug"
}

velk_build_asan() {
  velk_build_tree "$VELK_BUILD_ROOT/native-asan" "-DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON"
}
