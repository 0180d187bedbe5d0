#!/bin/sh
# Compiles the given Windows sources with mingw-w64 and links them with a driver that calls every
# platform service:
#   compile_win32.sh <repo root> <generated headers folder> <object folder> <link driver> <sources...>
# Exits 77 (a skipped test) when the cross compiler is not installed.
# The compiler of the Windows build (cmake/mingw-w64.cmake): its posix thread model has std::mutex.
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "SKIPPED: $compiler is not installed, the Windows sources were not compiled"
  exit 77
fi
root=$1
generated=$2
objects=$3
driver=$4
shift 4
mkdir -p "$objects" || exit 1
rm -f "$objects"/*.o
status=0
for source in "$@"; do
  name=$(basename "$source" .cpp)
  if "$compiler" -std=c++20 -Wall -Wextra -Werror -I"$root" -I"$generated" -c "$source" -o "$objects/$name.o"; then
    echo "compiled $source"
  else
    echo "FAILED $source"
    status=1
  fi
done
[ $status -eq 0 ] || exit $status
if "$compiler" -std=c++20 -Wall -Wextra -Werror -I"$root" "$driver" "$objects"/*.o -ladvapi32 -lws2_32 -lshell32 -lwinhttp -lcrypt32 -o "$objects/link_check.exe"; then
  echo "linked every platform service for Windows"
else
  echo "FAILED to link the Windows platform services"
  exit 1
fi
