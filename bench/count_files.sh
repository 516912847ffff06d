#!/usr/bin/env bash
# The project files a reader opens to follow each program: the sources
# compiled into it (its objects and those of the libraries it links, as the
# build says) and the project headers they include (the compiler's
# depfiles). `bench/count_files.sh [BUILD_DIR [CMAKE_ARGS...]]` configures
# a Ninja build there (a new one in a temporary folder by default; for DOS,
# -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake), builds both programs and
# prints, for each, the count and the files.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$(mktemp -d)}
shift || true
cmake -S "$source_dir" -B "$build" -G Ninja -DBRENVOLD_TESTS=OFF "$@" >/dev/null
ninja -C "$build" brenvold brenvold-apply >/dev/null
for program in brenvold brenvold-apply; do
  files=$(
    cd "$build"
    # The sources, and of each object its depfile's headers.
    ninja -t inputs "$program" | grep -Ev '\.o(bj)?$' | grep "^$source_dir/" || true
    ninja -t inputs "$program" | grep -E '\.o(bj)?$' | xargs ninja -t deps | grep "^    $source_dir/" | sed 's/^ *//'
  )
  files=$(sort -u <<<"$files" | sed "s|^$source_dir/||")
  # On DOS the programs' own runtime (dos/) stands in for the C and C++
  # libraries: counted apart.
  echo "$program: $(grep -c '^src/' <<<"$files") files in src/, $(grep -vc '^src/' <<<"$files") others"
  sed 's/^/  /' <<<"$files"
done
