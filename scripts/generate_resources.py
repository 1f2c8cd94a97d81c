#!/usr/bin/python3
"""Draws the application's own binary resources into Resources/: the two
application icons (PNG) and the pixel font in its regular and bold faces
(TrueType). The SVG icons and the licence text are written by hand.

Run with Debian's python3 and python3-fonttools; the outputs are committed,
so building the program never needs this script."""
import os
import struct
import sys
import zlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")

# 5 x 7 glyphs, "#" = ink. Lower-case letters use the capitals' shapes (the
# face is a small-caps pixel face).
GLYPHS = {
    " ": ["     "] * 7,
    "!": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "],
    '"': [" # # ", " # # ", "     ", "     ", "     ", "     ", "     "],
    "#": [" # # ", "#####", " # # ", " # # ", " # # ", "#####", " # # "],
    "$": ["  #  ", " ####", "# #  ", " ### ", "  # #", "#### ", "  #  "],
    "%": ["##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"],
    "&": [" #   ", "# #  ", "# #  ", " #   ", "# # #", "#  # ", " ## #"],
    "'": ["  #  ", "  #  ", "     ", "     ", "     ", "     ", "     "],
    "(": ["   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "],
    ")": [" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "],
    "*": ["     ", "  #  ", "# # #", " ### ", "# # #", "  #  ", "     "],
    "+": ["     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "],
    ",": ["     ", "     ", "     ", "     ", "  #  ", "  #  ", " #   "],
    "-": ["     ", "     ", "     ", "#####", "     ", "     ", "     "],
    ".": ["     ", "     ", "     ", "     ", "     ", "     ", "  #  "],
    "/": ["     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "],
    "0": [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    "1": ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    "3": ["#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "],
    "4": ["   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "],
    "5": ["#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "],
    "6": ["  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "],
    "7": ["#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "],
    "8": [" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "],
    "9": [" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "],
    ":": ["     ", "  #  ", "     ", "     ", "     ", "  #  ", "     "],
    ";": ["     ", "  #  ", "     ", "     ", "  #  ", "  #  ", " #   "],
    "<": ["   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # "],
    "=": ["     ", "     ", "#####", "     ", "#####", "     ", "     "],
    ">": [" #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   "],
    "?": [" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "],
    "@": [" ### ", "#   #", "    #", " ## #", "# # #", "# # #", " ### "],
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    "D": ["###  ", "#  # ", "#   #", "#   #", "#   #", "#  # ", "###  "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "G": [" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Y": ["#   #", "#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  "],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    "[": [" ### ", " #   ", " #   ", " #   ", " #   ", " #   ", " ### "],
    "\\": ["     ", "#    ", " #   ", "  #  ", "   # ", "    #", "     "],
    "]": [" ### ", "   # ", "   # ", "   # ", "   # ", "   # ", " ### "],
    "^": ["  #  ", " # # ", "#   #", "     ", "     ", "     ", "     "],
    "_": ["     ", "     ", "     ", "     ", "     ", "     ", "#####"],
    "`": [" #   ", "  #  ", "     ", "     ", "     ", "     ", "     "],
    "{": ["   # ", "  #  ", "  #  ", " #   ", "  #  ", "  #  ", "   # "],
    "|": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "}": [" #   ", "  #  ", "  #  ", "   # ", "  #  ", "  #  ", " #   "],
    "~": ["     ", "     ", " #   ", "# # #", "   # ", "     ", "     "],
}
for c in "abcdefghijklmnopqrstuvwxyz":
    GLYPHS[c] = GLYPHS[c.upper()]

PIXEL = 100          # font units per pixel
ASCENT, DESCENT = 800, -200


def glyph_name(ch):
    return "space" if ch == " " else "uni%04X" % ord(ch)


def build_font(path, family, style, bold):
    names = [".notdef"] + [glyph_name(c) for c in sorted(GLYPHS)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({ord(c): glyph_name(c) for c in GLYPHS})

    glyphs, metrics = {}, {}
    width = 5 + (1 if bold else 0)
    advance = (width + 1) * PIXEL

    def draw(rows):
        pen = TTGlyphPen(None)
        for r, row in enumerate(rows):
            for col, cell in enumerate(row):
                if cell != "#":
                    continue
                for extra in ([0, 1] if bold else [0]):
                    x0 = (col + extra) * PIXEL
                    y0 = (6 - r) * PIXEL
                    pen.moveTo((x0, y0))
                    pen.lineTo((x0, y0 + PIXEL))
                    pen.lineTo((x0 + PIXEL, y0 + PIXEL))
                    pen.lineTo((x0 + PIXEL, y0))
                    pen.closePath()
        return pen.glyph()

    box = ["#####", "#   #", "#   #", "#   #", "#   #", "#   #", "#####"]
    glyphs[".notdef"] = draw(box)
    metrics[".notdef"] = (advance, 0)
    for ch, rows in GLYPHS.items():
        glyphs[glyph_name(ch)] = draw(rows)
        metrics[glyph_name(ch)] = (advance, 0)

    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": family, "styleName": style,
                       "copyright": "Sorvel project, drawn for the application"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT,
                usWeightClass=700 if bold else 400, fsSelection=0x20 if bold else 0x40)
    fb.updateHead(macStyle=1 if bold else 0)
    fb.setupPost()
    fb.save(path)


def write_png(path, width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def icon_pixel(size):
    import math
    radius = size * 0.18

    def pixel(x, y):
        # Rounded dark square with a sine-shaped wave across it.
        cx = min(max(x + 0.5, radius), size - radius)
        cy = min(max(y + 0.5, radius), size - radius)
        if math.hypot(x + 0.5 - cx, y + 0.5 - cy) > radius:
            return (0, 0, 0, 0)
        u = (x + 0.5) / size
        wave = 0.5 + 0.28 * math.sin(u * 2 * math.pi * 1.5) * math.sin(u * math.pi)
        if abs((y + 0.5) / size - wave) < max(0.06, 1.5 / size):
            return (255, 170, 60, 255)
        return (30, 34, 44, 255)

    return pixel


def main():
    os.makedirs(ROOT, exist_ok=True)
    build_font(os.path.join(ROOT, "PixelOperator.ttf"), "Pixel Operator", "Regular", False)
    build_font(os.path.join(ROOT, "PixelOperator-Bold.ttf"), "Pixel Operator", "Bold", True)
    write_png(os.path.join(ROOT, "Icon.png"), 64, 64, icon_pixel(64))
    write_png(os.path.join(ROOT, "IconSmall.png"), 16, 16, icon_pixel(16))
    return 0


if __name__ == "__main__":
    sys.exit(main())
