#!/bin/sh
# make_real_corpus.sh DIR [CACHE]
#
# Writes the real-file benchmark set into DIR: the GIFs that a fixed list of
# Debian packages ship (web applications' icons, chat emoticons, toolkits'
# demos, documentation), fetched with `apt-get download` into CACHE (default
# DIR/../real-packages; nothing is installed) and unpacked with dpkg-deb.
# Identical files are kept once, under the first name in the order of the
# list and then of the path; files that are not GIF data are left out.
# DIR/packages.txt records the versions the set was made from: the archive
# moves on with point releases, so a later run may get other versions.
# Needs: apt-get (its package lists updated), dpkg-deb, python3.
set -eu

DIR=${1:?usage: make_real_corpus.sh DIR [CACHE]}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
CACHE=${2:-$DIR/../real-packages}
mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)

# Chosen for the number and the kinds of GIFs they ship, most first.
PACKAGES="
nagios-images
tkabber-plugins
libjs-dojo-dojox
tkabber
libjs-dojo-dijit
nagios4-cgi
tkcvs
analog
cacti
xymon
php-horde
docbook-xsl
gambas3-examples
tklib
xcircuit
ckeditor
latex2html
blt-demo
scid
bwidget
docbook-dsssl
amule-common
apache2-doc
htdig
libjs-jquery-tablesorter
wx3.2-examples
phpldapadmin
dokuwiki
exmh
xmahjongg
idle-python3.11
nagvis
phpmyadmin
tomcat10-docs
awstats
imagemagick-6-doc
perl-tk
swi-prolog-doc
"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

: >"$tmp/packages.txt"
for package in $PACKAGES; do
    if ! ls "$CACHE/${package}_"*.deb >/dev/null 2>&1; then
        (cd "$CACHE" && apt-get download "$package")
    fi
    # The newest of the versions in the cache.
    deb=$(ls "$CACHE/${package}_"*.deb | sort -V | tail -n 1)
    echo "$package $(dpkg-deb -f "$deb" Version)" >>"$tmp/packages.txt"
    mkdir -p "$tmp/unpacked/$package"
    dpkg-deb --fsys-tarfile "$deb" |
        tar -x -C "$tmp/unpacked/$package" --wildcards --no-anchored '*.gif' '*.GIF' 2>/dev/null || true
done

rm -f "$DIR"/*.gif
cp "$tmp/packages.txt" "$DIR/packages.txt"
python3 - "$tmp/unpacked" "$DIR" $PACKAGES <<'EOF'
import hashlib, os, re, sys

root, out, packages = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
kept = skipped = duplicates = 0
for package in packages:
    base = os.path.join(root, package)
    paths = []
    for folder, _, names in os.walk(base):
        paths += [os.path.join(folder, n) for n in names]
    for path in sorted(paths):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        data = open(path, 'rb').read()
        if data[:6] not in (b'GIF87a', b'GIF89a'):
            skipped += 1
            continue
        digest = hashlib.sha256(data).digest()
        if digest in seen:
            duplicates += 1
            continue
        seen.add(digest)
        # ASCII names that say where the file came from.
        relative = os.path.relpath(path, base).removeprefix('usr/share/')
        stem = re.sub(r'[^A-Za-z0-9.-]+', '_', os.path.splitext(relative)[0])
        name = '%s__%s' % (package, stem)
        if len(name) > 150:
            name = name[:130] + '_' + digest.hex()[:12]
        while os.path.exists(os.path.join(out, name + '.gif')):
            name += '_'
        with open(os.path.join(out, name + '.gif'), 'wb') as f:
            f.write(data)
        kept += 1
print('%d GIFs from %d packages in %s (%d duplicates and %d non-GIF files left out)'
      % (kept, len(packages), out, duplicates, skipped))
EOF
