#!/usr/bin/env bash
# Verifies the Authenticode signature of every file given with osslsigncode, trusting the
# certificate given (the test certificate of make-test-certificate.sh). Fails when any file is
# unsigned, altered since it was signed or signed by another certificate.
# Usage: verify-signatures.sh CERTIFICATE.pem FILE...
set -euo pipefail
certificate=$1
shift
status=0
for file in "$@"; do
    if output=$(osslsigncode verify -CAfile "$certificate" -in "$file" 2>&1); then
        echo "  signature verified: $(basename "$file")"
    else
        echo "  signature NOT verified: $file" >&2
        echo "$output" | tail -5 | sed 's/^/    /' >&2
        status=1
    fi
done
exit "$status"
