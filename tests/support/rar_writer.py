#!/usr/bin/env python3
"""Writes small RAR archives for the tests, members stored uncompressed.

    rar_writer.py OUT SPEC.json

SPEC: {"version": 4 or 5, "encrypted_headers": false, "members": [
  {"name": "DIR/FILE.EXT", "dir": false, "data": "text", "host": 0,
   "attr": 32, "dos": [date_word, time_word], "unix": seconds,
   "windows_time": false, "data_file": path, "method": m,
   "encrypted": false}]}

"data_file" takes the data from that file instead.  "method" and
"encrypted" only label the data, written as it is: the method (RAR 4's
method byte, 0x30 stored; RAR 5's method number, 0 stored) and the
password flag (RAR 4) or file encryption record (RAR 5).

RAR 4 (the blocks of RAR 1.5 to 4): the marker, the archive
header, one file header per member (method 0x30, stored) with its data, the
end-of-archive block.  Version 4 takes "dos" (host 0 MS-DOS, 2 Windows, 3
Unix).  RAR 5: the signature, the main header, one file header per member
(compression information 0, stored) with its data, the end header; host 0
Windows or 1 Unix; "unix" goes in the header's time field, or with
"windows_time" in a file-time extra record as a Windows time.
"""
import json
import struct
import sys
import zlib


def crc(b):
    return zlib.crc32(b) & 0xFFFFFFFF


def data_of(m):
    if "data_file" in m:
        return open(m["data_file"], "rb").read()
    return m.get("data", "").encode()


def rar4(spec):
    out = bytearray(b"Rar!\x1a\x07\x00")

    def block(type_, flags, body):
        head = struct.pack("<BHH", type_, flags, 7 + len(body)) + body
        return struct.pack("<H", crc(head) & 0xFFFF) + head

    out += block(0x73, 0x0080 if spec.get("encrypted_headers") else 0, struct.pack("<HI", 0, 0))
    for m in spec["members"]:
        data = data_of(m)
        name = m["name"].encode("utf-8" if m.get("utf8") else "latin-1")
        flags = 0x8000 | (0x00E0 if m.get("dir") else 0) | (0x0004 if m.get("encrypted") else 0)
        if m.get("utf8"):
            flags |= 0x0200
        date, time = m.get("dos", [0x21, 0])
        body = struct.pack("<IIBIIBBHI", len(data), len(data), m.get("host", 0), crc(data),
                           (date << 16) | time, 29, m.get("method", 0x30), len(name), m.get("attr", 0x20)) + name
        out += block(0x74, flags, body) + data
    out += block(0x7B, 0x4000, b"")
    return bytes(out)


def vint(n):
    b = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            b.append(byte | 0x80)
        else:
            b.append(byte)
            return bytes(b)


def rar5(spec):
    out = bytearray(b"Rar!\x1a\x07\x01\x00")

    def header(fields):
        data = vint(len(fields)) + fields
        return struct.pack("<I", crc(data)) + data

    if spec.get("encrypted_headers"):
        # Encryption header: version 0, flags 0, KDF count 15, salt.
        out += header(vint(4) + vint(0) + vint(0) + vint(0) + bytes([15]) + bytes(16))
    out += header(vint(1) + vint(0) + vint(0))
    for m in spec["members"]:
        data = data_of(m)
        name = m["name"].encode()
        file_flags = 0x4 | (0x1 if m.get("dir") else 0)
        extra = b""
        fields = b""
        if "unix" in m and not m.get("windows_time"):
            file_flags |= 0x2
        body = vint(file_flags) + vint(len(data)) + vint(m.get("attr", 0x20))
        if file_flags & 0x2:
            body += struct.pack("<I", m["unix"])
        compression = m.get("method", 0) << 7
        body += struct.pack("<I", crc(data)) + vint(compression) + vint(m.get("host", 0)) + vint(len(name)) + name
        if m.get("windows_time"):
            ticks = (m["unix"] + 11644473600) * 10_000_000
            record = vint(3) + vint(0x2) + struct.pack("<Q", ticks)
            extra += vint(len(record)) + record
        if m.get("encrypted"):
            # File encryption: version 0 (AES-256), no flags, KDF count 15,
            # salt, initialization vector.
            record = vint(1) + vint(0) + vint(0) + bytes([15]) + bytes(16) + bytes(16)
            extra += vint(len(record)) + record
        flags = 0x2 | (0x1 if extra else 0)
        fields = vint(2) + vint(flags) + (vint(len(extra)) if extra else b"") + vint(len(data)) + body + extra
        out += header(fields) + data
    out += header(vint(5) + vint(0) + vint(0))
    return bytes(out)


def main():
    spec = json.load(open(sys.argv[2]))
    with open(sys.argv[1], "wb") as f:
        f.write(rar4(spec) if spec.get("version", 4) == 4 else rar5(spec))


main()
