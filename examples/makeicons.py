#!/usr/bin/env python3
# Draws the example social icons that scripts/run serves for
# examples/glimmerant.conf (icons-address): one 64x64 PNG per platform the
# share and follow blocks know, in the blocks' default style "Rounded",
# written to examples/icons/Rounded/<platform>.png. The pictures are plain
# rounded squares in a colour of their own with the platform's initials,
# drawn here from a 5x7 dot font; only the standard library is used, so the
# files can be made again anywhere: `python3 examples/makeicons.py`.
import os
import struct
import zlib

SIZE = 64
RADIUS = 14
SCALE = 4  # one dot of the font is SCALE x SCALE pixels

FONT = {
    't': ['00100', '00100', '11111', '00100', '00100', '00100', '00011'],
    'f': ['00011', '00100', '00100', '11110', '00100', '00100', '00100'],
    'i': ['00100', '00000', '01100', '00100', '00100', '00100', '01110'],
    'n': ['00000', '00000', '10110', '11001', '10001', '10001', '10001'],
    'g': ['00000', '01111', '10001', '10001', '01111', '00001', '01110'],
    '+': ['00000', '00100', '00100', '11111', '00100', '00100', '00000'],
    '2': ['01110', '10001', '00001', '00010', '00100', '01000', '11111'],
}

# Platform name: background colour, initials.
ICONS = {
    'twitter': ((29, 155, 240), 't'),
    'twitter2': ((20, 23, 26), 't2'),
    'facebook': ((24, 119, 242), 'f'),
    'linkedin': ((10, 102, 194), 'in'),
    'googleplus': ((219, 68, 55), 'g+'),
}


def inside(x, y):
    """Whether the point lies in the rounded square."""
    low, high = RADIUS, SIZE - RADIUS
    cx = min(max(x, low), high)
    cy = min(max(y, low), high)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def coverage(px, py):
    """The share of a pixel inside the rounded square, from 4x4 samples."""
    hits = sum(inside(px + (i + 0.5) / 4, py + (j + 0.5) / 4) for i in range(4) for j in range(4))
    return hits / 16


def glyphs(text):
    """The set of pixels of the initials, centred."""
    width = len(text) * 5 * SCALE + (len(text) - 1) * SCALE
    height = 7 * SCALE
    left = (SIZE - width) // 2
    top = (SIZE - height) // 2
    dots = set()
    for index, letter in enumerate(text):
        for row, line in enumerate(FONT[letter]):
            for column, bit in enumerate(line):
                if bit != '1':
                    continue
                x0 = left + index * 6 * SCALE + column * SCALE
                y0 = top + row * SCALE
                for dx in range(SCALE):
                    for dy in range(SCALE):
                        dots.add((x0 + dx, y0 + dy))
    return dots


def png(colour, text):
    dots = glyphs(text)
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            alpha = round(255 * coverage(x, y))
            r, g, b = (255, 255, 255) if (x, y) in dots else colour
            row += bytes([r, g, b, alpha])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) +
            chunk(b'IEND', b''))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'icons', 'Rounded')
    os.makedirs(folder, exist_ok=True)
    for name, (colour, text) in ICONS.items():
        with open(os.path.join(folder, name + '.png'), 'wb') as out:
            out.write(png(colour, text))


if __name__ == '__main__':
    main()
