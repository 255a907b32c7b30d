#!/usr/bin/env python3
"""The table of built-in file signatures (the formats known by a few bytes at fixed offsets).

  signature_table.py extract TABLE.md > tests/data/carving/builtin_signatures.csv
      Reads the signature table written as markdown tables and prints it as CSV. One-part rows have the
      columns | # | MIME type | ext | offset | signature |, two-part rows | # | MIME type | ext |
      offset: bytes | offset: bytes |. A cell in double quotes is ASCII text taken as it stands (no
      terminator, "?" is an ordinary character); any other cell is bytes in hexadecimal. The extension
      "(none)" is the empty extension. Lines that are not rows of these tables are ignored.

  signature_table.py generate tests/data/carving/builtin_signatures.csv > carving/bulk_signatures.cpp
      Writes the C++ table from the CSV (bring it into the tree's layout with scripts/format.sh).

  signature_table.py check tests/data/carving/builtin_signatures.csv
      Checks the CSV's shape (row numbers, counts, offsets) and prints a summary; exits 1 on a problem.

CSV columns: row, mime_type, extension, offset1, signature1, offset2, signature2; signatures are bytes in
upper-case hexadecimal separated by blanks; offset2 and signature2 are empty for a one-part row.
"""

import csv
import io
import re
import sys

COLUMNS = ["row", "mime_type", "extension", "offset1", "signature1", "offset2", "signature2"]
WINDOW = 600  # the carving window every part must fit into


def parse_bytes(cell):
    cell = cell.strip()
    if len(cell) >= 2 and cell.startswith('"') and cell.endswith('"'):
        text = cell[1:-1]
        data = text.encode("ascii")
        if not all(0x20 <= b < 0x7F for b in data):
            raise ValueError("quoted cell with unprintable characters: %r" % cell)
        return data
    if not re.fullmatch(r"[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})*", cell):
        raise ValueError("neither quoted text nor hexadecimal bytes: %r" % cell)
    return bytes(int(h, 16) for h in cell.split())


def parse_part(cell):
    offset, _, data = cell.partition(":")
    if not offset.strip().isdigit() or not data.strip():
        raise ValueError("not 'offset: bytes': %r" % cell)
    return int(offset), parse_bytes(data)


def split_row(line):
    # Cells are separated by "|" outside double quotes (quoted text may hold "|").
    cells, cur, quoted = [], "", False
    for ch in line.strip()[1:]:
        if ch == '"':
            quoted = not quoted
        if ch == "|" and not quoted:
            cells.append(cur.strip())
            cur = ""
        else:
            cur += ch
    return cells


def extract(lines):
    rows = []
    for line in lines:
        if not re.match(r"\|\s*\d+\s*\|", line):
            continue
        cells = split_row(line)
        number, mime, ext = int(cells[0]), cells[1], cells[2]
        if ext == "(none)":
            ext = ""
        if len(cells) == 5 and cells[3].strip().isdigit():
            part1, part2 = (int(cells[3]), parse_bytes(cells[4])), None
        elif len(cells) == 5:
            part1, part2 = parse_part(cells[3]), parse_part(cells[4])
        else:
            raise ValueError("row %d: %d cells" % (number, len(cells)))
        rows.append((number, mime, ext, part1, part2))
    return rows


def hexbytes(data):
    return " ".join("%02X" % b for b in data)


def write_csv(rows, out):
    w = csv.writer(out, lineterminator="\n")
    w.writerow(COLUMNS)
    for number, mime, ext, (o1, s1), part2 in rows:
        o2, s2 = ("", "") if part2 is None else (part2[0], hexbytes(part2[1]))
        w.writerow([number, mime, ext, o1, hexbytes(s1), o2, s2])


def read_csv(path):
    rows = []
    with open(path, newline="") as f:
        r = csv.DictReader(f)
        if r.fieldnames != COLUMNS:
            raise ValueError("unexpected columns %s" % r.fieldnames)
        for d in r:
            part2 = None
            if d["offset2"] != "":
                part2 = (int(d["offset2"]), parse_bytes(d["signature2"]))
            rows.append((int(d["row"]), d["mime_type"], d["extension"],
                         (int(d["offset1"]), parse_bytes(d["signature1"])), part2))
    return rows


def problems(rows):
    found = []
    if [r[0] for r in rows] != list(range(len(rows))):
        found.append("row numbers are not 0, 1, 2, ... in order")
    seen = {}
    for number, mime, ext, part1, part2 in rows:
        for offset, data in [part1] + ([part2] if part2 else []):
            if not data:
                found.append("row %d: empty part" % number)
            if offset + len(data) > WINDOW:
                found.append("row %d: part at %d ends beyond %d" % (number, offset, WINDOW))
            if offset >= 0xFFFF:
                found.append("row %d: offset %d does not fit 16 bits below 0xFFFF" % (number, offset))
        key = (part1, part2)
        if key in seen:
            found.append("rows %d and %d have the same signature" % (seen[key], number))
        seen[key] = number
        if not mime or "," in mime or "," in ext:
            found.append("row %d: bad MIME type or extension" % number)
    return found


def cpp_string(data):
    # Printable text stays readable; anything else is written byte by byte, so that no hexadecimal
    # escape can swallow a following character.
    if all(0x20 <= b < 0x7F for b in data):
        return '"' + data.decode("ascii").replace("\\", "\\\\").replace('"', '\\"') + '"sv'
    return '"' + "".join("\\x%02X" % b for b in data) + '"sv'


def generate(rows, out):
    out.write("// Generated by scripts/signature_table.py from tests/data/carving/builtin_signatures.csv;\n")
    out.write("// edit the CSV and generate again.\n")
    out.write('#include "carving/bulk_signatures.h"\n\n#include <iterator>\n\n')
    out.write("namespace salvor {\n\nusing namespace std::string_view_literals;\n\n")
    out.write("namespace {\n\n")
    out.write("constexpr BuiltInSignature kRows[] = {\n")
    for number, mime, ext, (o1, s1), part2 in rows:
        if part2 is None:
            second = "kNoSecondOffset, {}"
        else:
            second = "%d, %s" % (part2[0], cpp_string(part2[1]))
        out.write('    {"%s", "%s", %d, %s, %s},  // %d\n' % (mime, ext, o1, cpp_string(s1), second, number))
    out.write("};\n\n")
    out.write("static_assert(std::size(kRows) == kBuiltInSignatureCount);\n\n")
    out.write("}  // namespace\n\n")
    out.write("std::span<const BuiltInSignature> builtInSignatures() {\n    return kRows;\n}\n\n")
    out.write("}  // namespace salvor\n")


def main(argv):
    if len(argv) != 3 or argv[1] not in ("extract", "generate", "check"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "extract":
        with open(argv[2], encoding="utf-8") as f:
            rows = extract(f)
        bad = problems(rows)
        if bad:
            sys.stderr.write("\n".join(bad) + "\n")
            return 1
        write_csv(rows, sys.stdout)
        return 0
    rows = read_csv(argv[2])
    bad = problems(rows)
    if bad:
        sys.stderr.write("\n".join(bad) + "\n")
        return 1
    if argv[1] == "generate":
        generate(rows, sys.stdout)
        return 0
    two = sum(1 for r in rows if r[4])
    deepest = max(max(o + len(d) for o, d in [r[3]] + ([r[4]] if r[4] else [])) for r in rows)
    print("%d rows (%d one-part, %d two-part), %d MIME types, deepest part end %d"
          % (len(rows), len(rows) - two, two, len({r[1] for r in rows}), deepest))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
