#!/usr/bin/env bash
# Makes a throwaway code-signing certificate for testing the signing of the Windows build: a
# self-signed certificate valid for two days, its key and both together as a PKCS#12 file under a
# random password. Never for a release: nobody trusts it but the check given its certificate.
# Usage: make-test-certificate.sh FOLDER
# Writes FOLDER/certificate.pem, FOLDER/signing.p12 and FOLDER/password.
set -euo pipefail
folder=$1
mkdir -p "$folder"
chmod 700 "$folder"
rm -f "$folder"/{key.pem,certificate.pem,signing.p12,password}
openssl rand -hex 24 >"$folder/password"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$folder/key.pem" -out "$folder/certificate.pem" \
    -days 2 -subj "/CN=OrvikFlasher test signing (throwaway)" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    2>/dev/null
openssl pkcs12 -export -inkey "$folder/key.pem" -in "$folder/certificate.pem" \
    -out "$folder/signing.p12" -passout "file:$folder/password"
rm -f "$folder/key.pem"
