#!/usr/bin/env python3
"""Synthetic carving samples written from the published layouts of their formats (no Debian tool writes
them): compound documents, a mail store, an Access database, AutoCAD drawings, a MySQL table definition
and an RTF text. Fixed content; run by make.sh."""
import random
import struct

rng = random.Random(20261215)
FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC


def compound(streams, shift):
    """A compound file with the streams (name, bytes), each at least 4096 bytes (no mini stream)."""
    ss = 1 << shift
    per = ss // 4
    data_sectors = []  # per stream: its sector count
    for _, data in streams:
        assert len(data) >= 4096
        data_sectors.append((len(data) + ss - 1) // ss)
    dir_count = (128 * (len(streams) + 1) + ss - 1) // ss
    used = dir_count + sum(data_sectors)
    fat_count = 1
    while fat_count * per < used + fat_count:
        fat_count += 1
    assert fat_count <= 109
    fat = [FREE] * (fat_count * per)
    for s in range(fat_count):
        fat[s] = FATSECT
    nxt = fat_count

    def chain(count):
        nonlocal nxt
        first = nxt
        for k in range(count):
            fat[nxt + k] = nxt + k + 1 if k + 1 < count else END
        nxt += count
        return first

    dir_first = chain(dir_count)
    firsts = [chain(c) for c in data_sectors]
    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3 if shift == 9 else 4, 0xFFFE, shift, 6)
    struct.pack_into("<I", header, 40, dir_count if shift == 12 else 0)
    struct.pack_into("<I", header, 44, fat_count)
    struct.pack_into("<I", header, 48, dir_first)
    struct.pack_into("<I", header, 56, 4096)
    struct.pack_into("<II", header, 60, END, 0)
    struct.pack_into("<II", header, 68, END, 0)
    for k in range(109):
        struct.pack_into("<I", header, 76 + 4 * k, k if k < fat_count else FREE)
    out = bytearray(header) + bytes(ss - 512)
    out += b"".join(struct.pack("<I", v) for v in fat)

    def entry(name, kind, child, right, first, size):
        e = bytearray(128)
        raw = name.encode("utf-16-le")
        e[0:len(raw)] = raw
        struct.pack_into("<HBB", e, 64, len(raw) + 2, kind, 1)
        struct.pack_into("<III", e, 68, FREE, right, child)
        struct.pack_into("<IQ", e, 116, first, size)
        return e

    dirs = bytearray(entry("Root Entry", 5, 1, FREE, END, 0))
    for i, (name, data) in enumerate(streams):
        dirs += entry(name, 2, FREE, i + 2 if i + 1 < len(streams) else FREE, firsts[i], len(data))
    out += dirs + bytes(dir_count * ss - len(dirs))
    for (_, data), count in zip(streams, data_sectors):
        out += data + bytes(count * ss - len(data))
    return bytes(out)


def text_stream(words, size):
    body = bytearray()
    while len(body) < size:
        body += (" ".join(rng.choice(words) for _ in range(12)) + "\r").encode()
    return bytes(body[:size])


words = "salvor compound document sample sector chain directory stream".split()
open("synthetic_ole2_word.doc", "wb").write(compound(
    [("WordDocument", text_stream(words, 9000)), ("1Table", text_stream(words, 4096))], 9))
open("synthetic_ole2_v4_excel.xls", "wb").write(compound([("Workbook", text_stream(words, 20000))], 12))
open("synthetic_ole2_plain.ole2", "wb").write(compound([("Contents", text_stream(words, 6000))], 9))

# Mail stores: "!BDN", a CRC, "SM", the version at 10, the file size at 168 (ANSI) or 184 (Unicode).
for name, version, at in (("synthetic_mailstore_ansi.pst", 14, 168), ("synthetic_mailstore_unicode.pst", 23, 184)):
    body = bytearray(rng.randbytes(12288))
    body[0:12] = b"!BDN" + bytes(4) + b"SM" + bytes([version, 0])
    struct.pack_into("<Q" if version == 23 else "<I", body, at, len(body))
    open(name, "wb").write(bytes(body))

# An Access 2000 database: the header page ("Standard Jet DB", version 1 at 0x14: 4096-byte pages), then
# pages whose first two bytes are a page type and its flag.
pages = bytearray(4096)
pages[0:20] = b"\x00\x01\x00\x00Standard Jet DB\x00"
pages[0x14] = 1
pages[0x18:0x18 + 64] = rng.randbytes(64)
for k in range(1, 10):
    page = bytearray(rng.randbytes(4096))
    page[0:2] = bytes([1 + k % 5, 1])
    pages += page
open("synthetic_database.mdb", "wb").write(bytes(pages))

# AutoCAD drawings. R2000: the locator records and the header's closing sentinel; 2004: the 108-byte
# header block, XOR-coded with the format's pseudo-random sequence.
SENTINEL = bytes.fromhex("95A04E2899821AE55E41E05F9D3A4D00")
body = bytearray(rng.randbytes(20000))
head = bytearray(b"AC1015" + bytes(7)) + struct.pack("<IHHI", 0, 0x1F, 30, 3)
size = len(body)
for number, (addr, length) in enumerate(((0x100, 0x2000), (0x2100, 0x1000), (0x3100, size - 0x3100))):
    head += struct.pack("<BII", number, addr, length)
head += b"\x00\x00" + SENTINEL
body[0:len(head)] = head
open("synthetic_drawing_r2000.dwg", "wb").write(bytes(body))


def dwg_mask():
    seed, out = 1, bytearray()
    for _ in range(108):
        seed = (seed * 0x343FD + 0x269EC3) & 0xFFFFFFFF
        out.append((seed >> 16) & 0xFF)
    return bytes(out)


body = bytearray(rng.randbytes(24576))
body[0:13] = b"AC1018" + bytes(7)
body[13:44] = bytes(31)
struct.pack_into("<I", body, 40, 0x80)
body[44:128] = bytes(84)
block = bytearray(108)
block[0:12] = b"AcFssFcAJMB\x00"
struct.pack_into("<III", block, 12, 0, 0x6C, 4)
struct.pack_into("<Q", block, 52, len(body) - 108)
struct.pack_into("<III", block, 68, 0x20, 0x80, 0x40)
body[128:236] = bytes(a ^ b for a, b in zip(block, dwg_mask()))
open("synthetic_drawing_r2004.dwg", "wb").write(bytes(body))

# A MySQL table definition: the header fields the format fixes, the engine name behind the key block, the
# screen header and the field names.
io_size, key_length, rec_length = 4096, 512, 20
frm = bytearray(2 * io_size + 1024)
frm[0:6] = bytes([0xFE, 0x01, 10, 9, 3, 0])
struct.pack_into("<H", frm, 6, io_size)
struct.pack_into("<H", frm, 14, key_length)
struct.pack_into("<H", frm, 16, rec_length)
frm[26:28] = bytes([0, 2])
frm[32:34] = bytes([0, 5])
struct.pack_into("<I", frm, 47, key_length)
at = io_size + key_length + rec_length + 4
frm[at:at + 6] = b"MyISAM"
fields = [b"id", b"name", b"created"]
struct.pack_into("<HH", frm, 2 * io_size + 256, 1, len(fields))
struct.pack_into("<H", frm, 2 * io_size + 256 + 18, 40)
pos = 2 * io_size + 338
for f in fields:
    frm[pos] = len(f)
    frm[pos + 1:pos + 1 + len(f)] = f
    pos += len(f) + 3
total = pos + 17 * len(fields) + sum(len(f) for f in fields) + 40
open("synthetic_table.frm", "wb").write(bytes(frm[:total]))

# An RTF text with escaped braces and escaped non-ASCII characters.
rtf = (r"{\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}" "\n"
       r"\pard Braces in text are escaped: \{ like this \} and \} alone; caf\'e9." "\n")
for k in range(200):
    rtf += r"\par Line %d of the {\b carved} document \{%d\}." % (k, k) + "\n"
rtf += "}"
open("synthetic_text.rtf", "w").write(rtf)
