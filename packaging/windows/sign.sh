#!/usr/bin/env bash
# Signs Windows files in place with Authenticode (osslsigncode, SHA-256), timestamped when a
# timestamp server (RFC 3161) is given. The certificate and its key come as a PKCS#12 file whose
# password lies in a file of its own, so that neither appears on a command line.
# Usage: sign.sh PKCS12 PASSWORD_FILE TIMESTAMP_URL|"" FILE...
set -euo pipefail
pkcs12=$1
password_file=$2
timestamp=$3
shift 3

timestamp_options=()
if [ -n "$timestamp" ]; then
    timestamp_options=(-ts "$timestamp")
fi
for file in "$@"; do
    # The signed copy beside the file, so that a failed signing leaves the file as it was.
    signed="$file.signed"
    rm -f "$signed"
    if ! osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 \
        -n "Orvik Flasher" "${timestamp_options[@]}" -in "$file" -out "$signed" >/dev/null; then
        rm -f "$signed"
        echo "sign.sh: could not sign $file" >&2
        exit 1
    fi
    mv "$signed" "$file"
    echo "signed: $file"
done
