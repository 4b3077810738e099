#!/usr/bin/env bash
# Cross-builds the Windows transport, protocol, flows, dialog logic, orvikflash and OrvikFlasher
# for x86_64 and i686 with mingw-w64, runs the x86_64 tests, orvikflash, OrvikFlasher (a
# screenshot) and the upload benchmarks (time and memory) under Wine, runs the x86_64 programs on
# a VM's kernel through Wine's HID stack against virtual coolers, checks the exports of both
# DLLs, and makes and checks both builds' zip and installer (the x86_64 installer installed,
# upgraded and uninstalled under Wine). Both are signed with a throwaway certificate made here,
# and every signature is verified.
# Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

scripts/bootstrap.sh

# The emulator creates this prefix on first use (cmake/wine-run.sh); it takes some 700 MB, so it
# lives for this run only.
prefix=build/mingw64/wine-prefix
wineserver=$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver
remove_prefix() {
    if [ -d "$prefix" ]; then
        WINEPREFIX=$PWD/$prefix "$wineserver" -k 2>/dev/null || true
    fi
    rm -rf "$prefix" "$prefix.lock"
}
remove_prefix
trap remove_prefix EXIT

# Signing as a release build signs, with a certificate nobody else trusts, made for this run.
signing=$PWD/build/test-signing
packaging/windows/make-test-certificate.sh "$signing"
for preset in mingw64 mingw32; do
    cmake --preset "$preset" -DORVIK_WERROR="${ORVIK_WERROR:-OFF}" \
        -DORVIK_SIGN_PKCS12="$signing/signing.p12" -DORVIK_SIGN_PASSWORD_FILE="$signing/password" \
        >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
done

status=0
ctest --preset mingw64 -j 2 || status=$?
# The i686 build cannot run here; its only test reads its DLL's export table.
ctest --test-dir build/mingw32 --output-on-failure || status=$?

echo "Tests under Wine:"
awk '/^[0-9]+\/[0-9]+ Test: / { suite = $3 }
     /^\[==========\] [0-9]+ tests? from/ { print "  " suite ": " $2 " tests" }
     /^\[  PASSED  \]/ { print "  " suite ": " $4 " passed" }
     /^\[  FAILED  \] [0-9]+ tests?,/ { print "  " suite ": " $4 " failed" }' \
    build/mingw64/Testing/Temporary/LastTest.log
# The 4 MiB upload with real pauses under Wine, and natively when a Linux build is there, one
# after the other so that both wall times come from the same machine at the same time.
wall_ratio() { tr -d '\r' | awk '/^wall \/ floor:/ { print $4 }'; }
echo "Upload benchmark under Wine (4 MiB):"
wine_bench=$(cmake/wine-run.sh "$PWD/$prefix" build/mingw64/bin/upload_bench.exe) || status=$?
echo "$wine_bench" | tr -d '\r' | sed 's/^/  /'
linux_ratio="skipped: build/default/bin/upload_bench is not built (scripts/test.sh builds it)"
if [ -x build/default/bin/upload_bench ]; then
    linux_bench=$(build/default/bin/upload_bench) || status=$?
    linux_ratio=$(echo "$linux_bench" | wall_ratio)
fi
echo "Upload wall / pacing floor: Windows under Wine $(echo "$wine_bench" | wall_ratio)," \
    "Linux $linux_ratio"
# The upload's peak memory with 1 MiB and 64 MiB, the same way: under Wine, then natively.
memory_above() { tr -d '\r' | awk '/^difference:/ { print $2 " " $3 }'; }
echo "Upload memory benchmark under Wine (1 MiB and 64 MiB):"
wine_memory=$(cmake/wine-run.sh "$PWD/$prefix" build/mingw64/bin/upload_memory_bench.exe) ||
    status=$?
echo "$wine_memory" | tr -d '\r' | sed 's/^/  /'
linux_memory="skipped: build/default/bin/upload_memory_bench is not built (scripts/test.sh builds it)"
if [ -x build/default/bin/upload_memory_bench ]; then
    native_memory=$(build/default/bin/upload_memory_bench) || status=$?
    echo "Upload memory benchmark on Linux (1 MiB and 64 MiB):"
    printf '%s\n' "$native_memory" | sed 's/^/  /'
    linux_memory=$(echo "$native_memory" | memory_above)
fi
echo "Upload peak RSS, 64 MiB above 1 MiB (target < 4 MiB): Windows under Wine" \
    "$(echo "$wine_memory" | memory_above), Linux $linux_memory"

tool_version=$(cmake/wine-run.sh "$PWD/$prefix" build/mingw64/bin/orvikflash.exe --version) ||
    status=$?
echo "orvikflash.exe --version under Wine: $(echo "$tool_version" | tr -d '\r')"
echo "OrvikFlasher.exe under Wine, no cooler, a package named on its command line:"
scripts/screenshot-windows.sh "$PWD/$prefix" "$PWD/build/mingw64/bin/OrvikFlasher.exe" \
    "$PWD/build/mingw64/OrvikFlasher.png" 'D:\firmware\cooler-1.6.pkg' || status=$?
echo "The Windows build on the kernel's HID stack, through Wine, in the VM:"
# Its virtual coolers and the replay of its recording are the Linux build's.
cmake --preset default -DORVIK_WERROR="${ORVIK_WERROR:-OFF}" >/dev/null
cmake --build --preset default --target orvik-virtual-cooler orvikflash-sim >/dev/null
vm_start=$SECONDS
tests/vm/run-vm-wine-checks.sh build/mingw64/bin build/default/bin build/mingw64/vm-wine \
    >build/mingw64/vm-wine.log 2>&1 || status=$?
grep -aE '^(PASS|FAIL|VM-RESULT): |^vm: |^run-vm' build/mingw64/vm-wine.log | sed 's/^/  /' ||
    true
echo "  (the VM step took $((SECONDS - vm_start)) s; its whole log: build/mingw64/vm-wine.log)"
for preset in mingw64 mingw32; do
    (cd "build/$preset" && cpack >/dev/null) || status=$?
done
version=$(awk -F'[ )]' '/^project\(OrvikFlasher VERSION/ { print $3 }' CMakeLists.txt)
for package in build/mingw64/OrvikFlasher-"$version"-win64 build/mingw32/OrvikFlasher-"$version"-win32; do
    echo "$package.zip:"
    unzip -Z1 "$package.zip" | sed 's/^/  /' || status=$?
    echo "$package.exe: $(stat -c %s "$package.exe" 2>/dev/null || echo missing) bytes"
    unpacked=$(mktemp -d)
    unzip -q -j "$package.zip" -d "$unpacked" || status=$?
    packaging/windows/verify-signatures.sh "$signing/certificate.pem" "$unpacked"/*.exe \
        "$unpacked"/*.dll "$package.exe" || status=$?
    rm -rf "$unpacked"
done
echo "The x86_64 installer under Wine, silently (/S):"
packaging/windows/check-installer.sh "$PWD/$prefix" \
    "build/mingw64/OrvikFlasher-$version-win64.exe" build/mingw64/bin/version_info_check.exe \
    "$signing/certificate.pem" || status=$?
echo "Quillon class exported by build/mingw64/bin/Quillon.dll:"
x86_64-w64-mingw32-objdump -p build/mingw64/bin/Quillon.dll | c++filt |
    grep -oE 'NymFirmware::Quillon::[^[]+$' | sort -u | sed 's/^/  /'
echo "Windows step: $((SECONDS - start)) s"
exit "$status"
