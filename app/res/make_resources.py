#!/usr/bin/env python3
"""Draws the program's icon (resource 128) and writes the banner bitmap (resource 129).

Run from anywhere; writes OrvikFlasher.ico, its frames as XPM and Banner.bmp beside this script.
With --png DIR it also writes the two icon images as PNG files into DIR, to look at them.

The Linux program's window icon is the same two frames as XPM, OrvikFlasher-32.xpm and -16.xpm,
written beside them and compiled into the program (a test of the app compares them with the .ico
pixel for pixel): QImage reads XPM itself, where a PNG or any other file goes through
QImageReader, whose first use reads the metadata of all of Qt's image-format plugins.
"""
import math
import os
import struct
import sys
import zlib

# The 16 colours of the classic Windows palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, TEAL, SILVER, GREY, YELLOW, AQUA = 0, 6, 7, 8, 11, 14
CLEAR = None


def draw_icon(size):
    """The cooler's round pump head seen from above, with a yellow arrow flashing into it."""
    c = (size - 1) / 2.0
    outer = size / 2.0 - 0.5
    ring = size * 0.13
    img = [[CLEAR] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d > outer:
                continue
            if d > outer - 1:
                img[y][x] = GREY
            elif d > outer - ring:
                img[y][x] = AQUA if (x - c) + (y - c) < 0 else TEAL
            elif d > outer - ring - 1:
                img[y][x] = SILVER
            else:
                img[y][x] = BLACK
    # The arrow: a shaft and a head pointing down, in the middle of the pump head.
    unit = size / 32.0
    half_shaft = max(1, round(2 * unit))
    shaft_top, shaft_bottom = round(7 * unit), round(16 * unit)
    head_bottom = round(24 * unit)
    mid = size // 2
    for y in range(shaft_top, shaft_bottom):
        for x in range(mid - half_shaft, mid + half_shaft):
            img[y][x] = YELLOW
    for y in range(shaft_bottom, head_bottom):
        half = head_bottom - y
        for x in range(mid - half, mid + half):
            img[y][x] = YELLOW
    return img


def ico_image(img):
    """One 4-bit ICO entry: BITMAPINFOHEADER, palette, XOR bits and AND mask, bottom-up."""
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor_rows, and_rows = [], []
    for row in reversed(img):
        bits = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x, colour in enumerate(row):
            index = BLACK if colour is CLEAR else colour
            bits[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is CLEAR:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(bytes(bits))
        and_rows.append(bytes(mask))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def write_ico(path, images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for img in images:
        blob = ico_image(img)
        size = len(img)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(blob),
                                   offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs))


def write_png(path, img):
    rows = b""
    for row in img:
        rows += b"\x00" + b"".join(
            bytes((0, 0, 0, 0)) if c is CLEAR else bytes(PALETTE[c] + (255,)) for c in row)
    size = len(img)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_xpm(path, name, img):
    """An XPM image: C source, a `static const char* const` array that QImage reads itself."""
    used = sorted({c for row in img for c in row if c is not CLEAR})
    keys = {c: "0123456789abcdef"[c] for c in used}
    colours = ['"  c None"'] if any(c is CLEAR for row in img for c in row) else []
    colours += ['"%s c #%02X%02X%02X"' % ((keys[c],) + PALETTE[c]) for c in used]
    rows = ['"%s"' % "".join(" " if c is CLEAR else keys[c] for c in row) for row in img]
    size = len(img)
    lines = ['"%d %d %d 1"' % (size, size, len(colours))] + colours + rows
    with open(path, "w") as f:
        f.write("/* XPM */\n// Drawn by make_resources.py; the same image as a frame of OrvikFlasher.ico.\n")
        f.write("static const char* const %s[] = {\n    %s};\n" % (name, ",\n    ".join(lines)))


def write_banner(path, width=480, height=82):
    """24-bit, uncompressed, bottom-up, every pixel black."""
    stride = ((width * 3 + 3) // 4) * 4
    pixels = bytes(stride * height)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = [draw_icon(32), draw_icon(16)]
    write_ico(os.path.join(here, "OrvikFlasher.ico"), images)
    for img in images:
        write_xpm(os.path.join(here, "OrvikFlasher-%d.xpm" % len(img)), "kIcon%dXpm" % len(img), img)
    write_banner(os.path.join(here, "Banner.bmp"))
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        for img in images:
            write_png(os.path.join(sys.argv[2], "icon128_%d.png" % len(img)), img)


if __name__ == "__main__":
    main()
