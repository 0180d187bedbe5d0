#!/usr/bin/env bash
# Packages this build (scripts/package-windows --no-build) and checks what a player unpacks: the
# build's launcher without its debugging information, only Windows' own DLLs needed, and each library's licence text, told
# apart by the words its licence is known by.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

script=package_test
source "$source_dir/scripts/lib.sh"
version=$(build_value "$build" LAUNCHER_VERSION)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
VANTOR_WINDOWS_BUILD="$build" VANTOR_PACKAGE_OUT="$unpacked/out" bash "$source_dir/scripts/package-windows" --no-build
zip="$unpacked/out/Vantor-$version-win64.zip"
[ -f "$zip" ] || fail "no $zip"
# The installer beside it (what it does is tried under Wine by the installer flow).
x86_64-w64-mingw32-objdump -f "$unpacked/out/Vantor-$version-setup.exe" | grep -q "pei-x86-64" ||
  fail "no 64-bit Vantor-$version-setup.exe"

unzip -q "$zip" -d "$unpacked"
# The build's launcher, only without its debugging information: the same code and data, and the
# same link time in its header.
packaged="$unpacked/Vantor/VantorLauncher.exe"
for section in .text .rdata .data; do
  x86_64-w64-mingw32-objcopy -O binary -j "$section" "$build/bin/VantorLauncher.exe" "$unpacked/built$section"
  x86_64-w64-mingw32-objcopy -O binary -j "$section" "$packaged" "$unpacked/packaged$section"
  [ -s "$unpacked/built$section" ] || fail "the launcher has no $section"
  cmp -s "$unpacked/built$section" "$unpacked/packaged$section" || fail "the packaged launcher's $section isn't the build's"
done
[ "$(x86_64-w64-mingw32-objdump -p "$build/bin/VantorLauncher.exe" | grep Time/Date)" = \
  "$(x86_64-w64-mingw32-objdump -p "$packaged" | grep Time/Date)" ] || fail "the packaged launcher's link time changed"
if x86_64-w64-mingw32-objdump -h "$packaged" | grep -q '\.debug_'; then
  fail "the packaged launcher carries debugging information"
fi

# Everything the zip holds is the launcher or a licence text; nothing of the build came along.
while read -r entry; do
  case "$entry" in
    Vantor/ | Vantor/VantorLauncher.exe | Vantor/licenses/ | Vantor/licenses/*) ;;
    *) fail "the zip holds $entry" ;;
  esac
done < <(unzip -Z1 "$zip")

# Each licence folder with the text that makes it that library's licence.
while IFS='|' read -r file words; do
  [ -s "$unpacked/Vantor/licenses/$file" ] || fail "licenses/$file is missing or empty"
  grep -q "$words" "$unpacked/Vantor/licenses/$file" || fail "licenses/$file doesn't say \"$words\""
done <<'TABLE'
libsodium/LICENSE|Permission to use, copy, modify, and/or distribute
glfw/LICENSE.md|This software is provided 'as-is'
zstd/LICENSE|Redistribution and use in source and binary forms
enet/LICENSE|Permission is hereby granted, free of charge
stb/copyright|released into the public domain
mingw-w64/copyright|winpthreads
gcc/copyright|GCC Runtime Library Exception
README.txt|GCC's libstdc++ and libgcc
TABLE
grep -q $'\r$' "$unpacked/Vantor/licenses/README.txt" || fail "licenses/README.txt isn't in CR LF"

# The launcher needs no DLL beside it.
dlls=$(x86_64-w64-mingw32-objdump -p "$packaged" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $dlls; do
  case "$dll" in lib*) fail "the launcher needs $dll" ;; esac
done
echo "the package holds the launcher, $(echo "$dlls" | wc -w) system DLLs imported, and every licence text"
