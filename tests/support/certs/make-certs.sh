#!/usr/bin/env bash
# Makes the test certificate authorities and server certificates of the loopback server again.
# The files it writes are committed; run this only when they must change (they are valid for
# 100 years). Needs the openssl command line. The authorities' own keys are thrown away: nothing
# needs them once the server certificates are signed.
set -euo pipefail
cd "$(dirname "$0")"
days=36500
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# make_ca NAME SUBJECT
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tmp/$1-key.pem" -out "$1.pem" -days "$days" -subj "$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# make_server NAME CA SUBJECT
make_server() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1-key.pem" -out "$tmp/$1.csr" -subj "$3"
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=serverAuth' 'subjectAltName=DNS:localhost,IP:127.0.0.1' >"$tmp/$1.ext"
  openssl x509 -req -in "$tmp/$1.csr" -CA "$2.pem" -CAkey "$tmp/$2-key.pem" -CAcreateserial \
    -CAserial "$tmp/$2.srl" -days "$days" -extfile "$tmp/$1.ext" -out "$1.pem"
}

make_ca test-ca "/CN=Quarn Test Authority"
make_server server test-ca "/CN=localhost"
make_ca other-ca "/CN=Quarn Untrusted Test Authority"
make_server other-server other-ca "/CN=localhost"
