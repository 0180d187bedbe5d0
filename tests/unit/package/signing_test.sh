#!/usr/bin/env bash
# Signs this build's package with a throwaway certificate made here (scripts/package-windows with
# VANTOR_SIGN_PKCS12 and VANTOR_SIGN_PASSWORD_FILE) and checks every signature with
# osslsigncode verify against the throwaway CA: the launcher in the zip, the installer, and the
# uninstaller the installer writes (installed under Wine), each time-stamped by a time-stamp
# server of the test's own (timestamp_server.py, on loopback). Also: a signature does not verify
# against another CA, half a signing setting is refused, and a time-stamp server that does not
# answer fails the package rather than leaving it unstamped.
#   signing_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
script=signing_test
source "$source_dir/scripts/lib.sh"
version=$(build_value "$build" LAUNCHER_VERSION)
work=$(mktemp -d)
prefix="$work/wine-prefix"
tsa_pid=""
cleanup() {
  if [ -n "$tsa_pid" ]; then kill "$tsa_pid" 2>/dev/null || true; fi
  if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A CA and a code-signing certificate it issued, both thrown away after the test.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 \
    -subj "/CN=$1" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
}
make_ca vantor-test-ca
make_ca other-ca
openssl req -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" \
  -subj "/CN=Vantor test signer" 2>/dev/null
printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/vantor-test-ca.pem" -CAkey "$work/vantor-test-ca.key" \
  -CAcreateserial -days 2 -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
head -c 18 /dev/urandom | base64 >"$work/password"
# The time-stamp server's certificate, from the same CA.
openssl req -newkey rsa:2048 -nodes -keyout "$work/tsa.key" -out "$work/tsa.csr" -subj "/CN=Vantor test time stamps" 2>/dev/null
printf 'extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n' >"$work/tsa.ext"
openssl x509 -req -in "$work/tsa.csr" -CA "$work/vantor-test-ca.pem" -CAkey "$work/vantor-test-ca.key" \
  -CAcreateserial -days 2 -extfile "$work/tsa.ext" -out "$work/tsa.pem" 2>/dev/null
echo 01 >"$work/tsa.serial"
cat >"$work/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $work/tsa.serial
crypto_device = builtin
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
certs = $work/vantor-test-ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
python3 "$source_dir/tests/unit/package/timestamp_server.py" "$work/tsa.cnf" >"$work/tsa.port" &
tsa_pid=$!
for _ in $(seq 50); do
  if [ -s "$work/tsa.port" ]; then break; fi
  sleep 0.1
done
[ -s "$work/tsa.port" ] || fail "the time-stamp server did not start"
tsa_url="http://127.0.0.1:$(head -n 1 "$work/tsa.port")/"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/vantor-test-ca.pem" \
  -passout "file:$work/password" -out "$work/signer.p12"

package() {
  VANTOR_WINDOWS_BUILD="$build" VANTOR_PACKAGE_OUT="$work/out" bash "$source_dir/scripts/package-windows" --no-build
}
verify() {
  osslsigncode verify -CAfile "$work/$1.pem" -TSA-CAfile "$work/$1.pem" -in "$2" >"$work/verify.log" 2>&1
}
# The signature verifies against the test CA, is the test signer's, and carries a time stamp.
check_signed() {
  verify vantor-test-ca "$2" || { cat "$work/verify.log" >&2; fail "$1's signature does not verify"; }
  grep -q "CN=Vantor test signer" "$work/verify.log" || fail "$1 is not signed by the test signer"
  grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" || fail "$1 has no verified time stamp"
}

# Half a setting, or a time-stamp server that refuses the connection: no package.
while IFS='|' read -r settings expected; do
  rm -rf "$work/out"
  # shellcheck disable=SC2086,SC2163 # the settings are NAME=value words without spaces
  if output=$(export $settings && package 2>&1); then fail "packaged with $settings"; fi
  grep -q "$expected" <<<"$output" || fail "with $settings: $output"
  ! ls "$work/out"/*setup.exe >/dev/null 2>&1 || fail "with $settings an installer was left"
done <<TABLE
VANTOR_SIGN_PKCS12=$work/signer.p12|signing needs both VANTOR_SIGN_PKCS12 and VANTOR_SIGN_PASSWORD_FILE
VANTOR_SIGN_PASSWORD_FILE=$work/password|signing needs both VANTOR_SIGN_PKCS12 and VANTOR_SIGN_PASSWORD_FILE
VANTOR_SIGN_PKCS12=$work/signer.p12 VANTOR_SIGN_PASSWORD_FILE=$work/missing|can't read $work/missing
VANTOR_SIGN_PKCS12=$work/signer.p12 VANTOR_SIGN_PASSWORD_FILE=$work/password VANTOR_SIGN_TIMESTAMP_URL=http://127.0.0.1:1/|couldn't sign
TABLE

rm -rf "$work/out"
output=$(VANTOR_SIGN_PKCS12="$work/signer.p12" VANTOR_SIGN_PASSWORD_FILE="$work/password" \
  VANTOR_SIGN_TIMESTAMP_URL="$tsa_url" package 2>&1) ||
  fail "signed packaging failed: $output"
! grep -q "unsigned" <<<"$output" || fail "a signed package says it is unsigned: $output"
! grep -qF "$(cat "$work/password")" <<<"$output" || fail "the password was printed"
unzip -q "$work/out/Vantor-$version-win64.zip" -d "$work/unpacked"
setup="$work/out/Vantor-$version-setup.exe"
for file in "$work/unpacked/Vantor/VantorLauncher.exe" "$setup"; do
  check_signed "$(basename "$file")" "$file"
  if verify other-ca "$file"; then fail "$(basename "$file") verifies against a CA that never issued its certificate"; fi
done

# The uninstaller exists only as the installer writes it.
VANTOR_WINE_PREFIX="$prefix" VANTOR_WINE_TEMPLATE="$build/wine-template" \
  "$source_dir/tests/with-wine" "$setup" /S || fail "the signed installer failed"
uninstaller=$(find "$prefix/drive_c/users" -path "*/AppData/Local/Programs/Vantor/uninstall.exe" | head -n 1)
[ -n "$uninstaller" ] || fail "the signed installer wrote no uninstaller"
check_signed uninstall.exe "$uninstaller"

# Unsigned, it says so.
rm -rf "$work/out"
package | grep -q "package-windows: the package is unsigned" || fail "an unsigned package does not say so"
echo "the launcher, the installer and the uninstaller are signed, time-stamped and verify against the test CA"
