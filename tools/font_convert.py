#!/usr/bin/env python3
"""Writes src/display/font_8x16.cpp, the 8x16 bitmap font of Tremola's screen
texts, from a VGA 8x16 console font in PSF format (version 1 or 2, optionally
gzipped) that carries a Unicode table.

The table holds the glyphs of the character codes 32..127: codes 32..126 are
looked up as the ASCII characters, code 127 as U+2302 (the house). Each glyph
becomes 16 bytes, one per pixel row, the bottom row first and the most
significant bit leftmost, which is the layout glBitmap consumes directly.

    tools/font_convert.py [--font PATH] [--out PATH] [--check]

The default font is FullCyrSlav-VGA16 from Debian's console-setup-linux
package, the VGA 8x16 font of that package that maps a glyph to U+2302.
With --check nothing is written: the exit status is 0 when the file at --out
is what the conversion gives, 1 otherwise.
Standard library only.
"""

import argparse
import gzip
import os
import struct
import sys

DEFAULT_FONT = "/usr/share/consolefonts/FullCyrSlav-VGA16.psf.gz"
SOURCE_PACKAGE = "console-setup-linux"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "src", "display", "font_8x16.cpp")

FIRST_CODE = 32
LAST_CODE = 127
HOUSE = 0x2302  # the shape the VGA ROM shows for code 127
GLYPH_WIDTH = 8
GLYPH_HEIGHT = 16

PSF1_MAGIC = b"\x36\x04"
PSF1_MODE512 = 0x01
PSF1_MODEHASTAB = 0x02
PSF1_MODESEQ = 0x04
PSF2_MAGIC = b"\x72\xb5\x4a\x86"
PSF2_HAS_UNICODE_TABLE = 0x01


class FontError(Exception):
    pass


def read_psf(path):
    """Returns (glyphs, unicode_map): the glyph bitmaps as bytes (top row
    first, as PSF stores them) and a dict from code point to glyph index."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:2] == PSF1_MAGIC:
        return read_psf1(data)
    if data[:4] == PSF2_MAGIC:
        return read_psf2(data)
    raise FontError(f"{path}: not a PSF font")


def read_psf1(data):
    mode, charsize = data[2], data[3]
    count = 512 if mode & PSF1_MODE512 else 256
    if charsize != GLYPH_HEIGHT:
        raise FontError(f"glyphs are {charsize} bytes, not {GLYPH_HEIGHT}")
    start = 4
    glyphs = [data[start + i * charsize:start + (i + 1) * charsize] for i in range(count)]
    if not mode & (PSF1_MODEHASTAB | PSF1_MODESEQ):
        raise FontError("the font has no Unicode table")
    table = data[start + count * charsize:]
    mapping = {}
    glyph = 0
    in_sequence = False
    for (value,) in struct.iter_unpack("<H", table[:len(table) // 2 * 2]):
        if glyph >= count:
            break
        if value == 0xFFFF:
            glyph += 1
            in_sequence = False
        elif value == 0xFFFE:
            in_sequence = True  # combining sequences follow: not single characters
        elif not in_sequence:
            mapping.setdefault(value, glyph)
    return glyphs, mapping


def read_psf2(data):
    (_magic, _version, headersize, flags, count, charsize,
     height, width) = struct.unpack_from("<4sIIIIIII", data, 0)
    if width != GLYPH_WIDTH or height != GLYPH_HEIGHT or charsize != GLYPH_HEIGHT:
        raise FontError(f"glyphs are {width}x{height}, not {GLYPH_WIDTH}x{GLYPH_HEIGHT}")
    glyphs = [data[headersize + i * charsize:headersize + (i + 1) * charsize]
              for i in range(count)]
    if not flags & PSF2_HAS_UNICODE_TABLE:
        raise FontError("the font has no Unicode table")
    table = data[headersize + count * charsize:]
    mapping = {}
    for glyph, entry in enumerate(table.split(b"\xff")[:count]):
        singles = entry.split(b"\xfe")[0]  # sequences after 0xFE are combinations
        for ch in singles.decode("utf-8"):
            mapping.setdefault(ord(ch), glyph)
    return glyphs, mapping


def glyph_rows(glyphs, mapping, code):
    """The 16 rows of the glyph for a character code, bottom row first."""
    point = HOUSE if code == LAST_CODE else code
    if point not in mapping:
        raise FontError(f"the font has no glyph for U+{point:04X}")
    return bytes(reversed(glyphs[mapping[point]]))


def describe(code):
    if code == 32:
        return "space"
    if code == ord("\\"):
        return "backslash"
    if code == LAST_CODE:
        return "house, U+2302"
    return "'" + chr(code) + "'"


def render(font_path, glyphs, mapping):
    font_name = os.path.basename(font_path)
    for suffix in (".gz", ".psf", ".psfu"):
        if font_name.endswith(suffix):
            font_name = font_name[: -len(suffix)]
    lines = [
        "// The 8x16 bitmap font of the screen texts: VGA text-mode glyphs for the",
        f"// character codes {FIRST_CODE} to {LAST_CODE}, {GLYPH_HEIGHT} bytes each, the bottom row first,",
        "// the most significant bit leftmost, baseline on row 4, row 0 empty.",
        f"// Converted from the console font {font_name} of Debian's",
        f"// {SOURCE_PACKAGE} package by tools/font_convert.py; code 127 is the font's",
        "// U+2302 (house). Generated: edit the converter, not this table.",
        "// Data only: reads and writes no AppState field.",
        '#include "display/font_8x16.h"',
        "",
        "const unsigned char font_8x16[FONT_TABLE_SIZE] = {",
    ]
    for code in range(FIRST_CODE, LAST_CODE + 1):
        rows = glyph_rows(glyphs, mapping, code)
        if rows[0] != 0:
            raise FontError(f"glyph {code} uses row 0, which must stay empty")
        body = ", ".join(f"0x{b:02X}" for b in rows)
        lines.append(f"    {body},  // {code} {describe(code)}")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=DEFAULT_FONT)
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        glyphs, mapping = read_psf(args.font)
        text = render(args.font, glyphs, mapping)
    except (OSError, FontError) as e:
        print(f"font_convert: {e}", file=sys.stderr)
        return 2
    if args.check:
        try:
            with open(args.out, encoding="ascii") as f:
                same = f.read() == text
        except OSError:
            same = False
        print(f"{args.out}: {'up to date' if same else 'differs from the conversion'}")
        return 0 if same else 1
    with open(args.out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
