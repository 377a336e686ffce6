#!/usr/bin/env bash
# Makes the release: builds the host tools and both Windows DLLs, runs the
# suites that test the DLLs (x64 Windows under Wine, ARM64 Windows under the
# arm64 Wine on qemu-user), then the test command's release suite: it packs
# the release archive and the symbols archive from the DLLs just tested and
# builds both again from a copy of the source in another folder, which must
# give the same bytes. The two archives and SHA256SUMS, their sums, end up
# in build/release. The rest of the test command does not run.
# Needs what tools/install_deps.sh installs (Debian 12). GIFIMPORT_JOBS sets
# the build and test parallelism (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
out=build/release
rm -rf "$out"
rm -f build/gifimport-*-windows*.zip
tools/run_tests.sh windows_x64 windows_arm64 release_archive || {
    echo "release.sh: no release; the summary above names what failed" >&2
    exit 1
}
# A suite that cannot run here is skipped, not failed: then nothing is packed.
zips=(build/gifimport-*-windows.zip)
if [ ! -f "${zips[0]}" ]; then
    echo "release.sh: no release; the summary above says which suite was skipped and why" >&2
    exit 1
fi
zip=${zips[0]}
symbols=${zip%.zip}-symbols.zip
mkdir -p "$out"
cp "$zip" "$symbols" "$out/"
(cd "$out" && sha256sum -- "${zip##*/}" "${symbols##*/}" >SHA256SUMS)
echo
echo "The release, in $PWD/$out:"
(cd "$out" && ls -l -- "${zip##*/}" "${symbols##*/}" SHA256SUMS && cat SHA256SUMS)
