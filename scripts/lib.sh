# shellcheck shell=bash
# The scripts' shared pieces, sourced by them (never run): the Debian package check, the values
# CMake writes into a build folder, and the versions of what the Windows build links.
# Each script sets `script` to its own name first, for its messages.

# The libraries the Windows launcher links statically, as scripts/windows-deps builds them and
# the package's notice names them.
sodium_version=1.0.18
glfw_version=3.3.8
enet_version=1.3.18
zstd_version=1.5.4

# Prints a message as the script's own and ends it.
die() {
  echo "$script: $*" >&2
  exit 1
}

# Installs those of the Debian packages named that are not installed yet (apt-get update runs
# only then) and leaves their names in `installed_packages`; quiet when all are there.
require_packages() {
  local missing=() p
  installed_packages=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "$script: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  installed_packages=("${missing[@]}")
}

# build_value BUILD NAME: a value CMake wrote for the scripts into BUILD/generated/versions.env
# (the launcher's version and build id, the maker), so no script reads it out of the sources.
build_value() {
  local file="$1/generated/versions.env" value
  [ -f "$file" ] || die "$file is missing (configure $1 with CMake first)"
  value=$(sed -n "s/^$2=//p" "$file")
  [ -n "$value" ] || die "$file has no $2"
  printf '%s\n' "$value"
}
