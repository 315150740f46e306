#!/usr/bin/env bash
# Makes the seed corpora of fuzz_zip, fuzz_arj, fuzz_lzh and fuzz_rar:
# small archives of a few members each, made by the archivers themselves
# (RAR by tests/support/rar_writer.py).
#
#   tests/fuzz/make_archive_seeds.sh      writes tests/fuzz/corpus/fuzz_{zip,arj,lzh,rar}/*
#
# Needs zip, arj, jlha-utils and python3.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-archive-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
for f in zip arj lzh rar; do mkdir -p "corpus/fuzz_$f"; done

mkdir -p "$work/tree/DIR/SUB"
printf 'abc' >"$work/tree/A.TXT"
printf 'hello' >"$work/tree/DIR/Long name.exe"
printf 'x' >"$work/tree/DIR/SUB/C.C"
touch -d '2001-02-03 04:05:06' "$work/tree/A.TXT" "$work/tree/DIR/Long name.exe" "$work/tree/DIR/SUB/C.C"
cd "$work/tree"
export TZ=UTC

zip -qr -0 "$here/corpus/fuzz_zip/info_zip_tree.zip" .
# Written to a pipe (sizes in data descriptors), then cut before its
# central directory: read from the local headers.
zip -qr - . | python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(d[:d.find(b"PK\1\2")])' \
  >"$here/corpus/fuzz_zip/piped_without_directory.zip"
python3 - "$here/corpus/fuzz_zip" <<'PY'
import struct, sys, zipfile, zlib
out = sys.argv[1]
with zipfile.ZipFile(out + "/dos_hosts_and_unicode.zip", "w") as z:
    for host, name, attr in ((0, "HID.SYS", 0x26), (11, "Grüße.txt", 0x20), (14, "DIR/", 0x10)):
        i = zipfile.ZipInfo(name, (1994, 6, 15, 10, 30, 0))
        i.create_system = host
        i.external_attr = attr
        body = struct.pack("<BI", 1, zlib.crc32(b"OLD.TXT")) + "Café.txt".encode()
        i.extra = struct.pack("<HH", 0x7075, len(body)) + body if host == 0 else b""
        z.writestr(i, b"")
# ZIP64: forced records for a tiny archive.
with zipfile.ZipFile(out + "/zip64.zip", "w", allowZip64=True) as z:
    with z.open(zipfile.ZipInfo("BIG.BIN", (2001, 2, 3, 4, 5, 6)), "w", force_zip64=True) as f:
        f.write(b"abc")
PY

arj a -r "$here/corpus/fuzz_arj/tree.arj" '*' >/dev/null
# Stored members, one of them a ZIP: their bytes are read in place.
zip -q -0 "$work/inner.zip" A.TXT
cp "$work/inner.zip" INNER.ZIP
arj a -m0 "$here/corpus/fuzz_arj/stored.arj" INNER.ZIP A.TXT >/dev/null
jlha az "$here/corpus/fuzz_lzh/stored.lzh" INNER.ZIP A.TXT >/dev/null
rm INNER.ZIP

for level in 0 1 2; do
  jlha "a$level" "$here/corpus/fuzz_lzh/level$level.lzh" A.TXT DIR "DIR/Long name.exe" DIR/SUB DIR/SUB/C.C >/dev/null
done

members='[{"name": "A.TXT", "data": "abc", "host": 0, "attr": 33, "dos": [11299, 8290]},
  {"name": "DIR", "dir": true, "attr": 16},
  {"name": "DIR/Long name.exe", "data": "hello", "host": 3, "attr": 33188, "unix": 1000000000, "windows_time": true}]'
for v in 4 5; do
  echo "{\"version\": $v, \"members\": $members}" >"$work/spec.json"
  python3 "$here/../support/rar_writer.py" "$here/corpus/fuzz_rar/rar$v.rar" "$work/spec.json"
done
ls -l "$here"/corpus/fuzz_{zip,arj,lzh,rar}
