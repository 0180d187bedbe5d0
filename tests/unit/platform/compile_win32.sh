#!/bin/sh
# Compiles the given Windows sources with mingw-w64: compile_win32.sh <repo root> <object folder> <sources...>
# Exits 77 (a skipped test) when the cross compiler is not installed.
compiler=x86_64-w64-mingw32-g++
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "SKIPPED: $compiler is not installed, the Windows sources were not compiled"
  exit 77
fi
root=$1
objects=$2
shift 2
mkdir -p "$objects" || exit 1
status=0
for source in "$@"; do
  name=$(basename "$source" .cpp)
  if "$compiler" -std=c++20 -Wall -Wextra -Werror -I"$root" -c "$source" -o "$objects/$name.o"; then
    echo "compiled $source"
  else
    echo "FAILED $source"
    status=1
  fi
done
exit $status
