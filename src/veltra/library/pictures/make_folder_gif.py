#!/usr/bin/env python3
"""Draws folder.gif (the book list's folder picture, 20 x 20) in the colours of book.gif.

The picture is a few rectangles, so it is drawn here directly and written as a GIF whose
LZW stream only holds literal codes (a clear code every 254 pixels keeps codes 9 bits wide).
"""
import os
import struct

W = H = 20
PALETTE = [(255, 255, 255), (0x3b, 0x3b, 0x8f), (0x6f, 0x6f, 0xc4), (0xce, 0xcd, 0xff)]
RECTS = [  # colour index, x, y, width, height
    (1, 2, 4, 6, 2),
    (1, 2, 5, 16, 12),
    (2, 2, 8, 16, 9),
    (3, 2, 8, 16, 1),
]

pixels = [[0] * W for _ in range(H)]
for c, x, y, w, h in RECTS:
    for yy in range(y, y + h):
        for xx in range(x, x + w):
            pixels[yy][xx] = c
flat = [p for row in pixels for p in row]

codes, bits = [], 9
for i, p in enumerate(flat):
    if i % 254 == 0:
        codes.append(256)
    codes.append(p)
codes.append(257)
stream, acc, n = bytearray(), 0, 0
for code in codes:
    acc |= code << n
    n += bits
    while n >= 8:
        stream.append(acc & 0xFF)
        acc >>= 8
        n -= 8
if n:
    stream.append(acc & 0xFF)

out = bytearray(b"GIF89a")
out += struct.pack("<HHBBB", W, H, 0xF7, 0, 0)  # global table of 256 colours
table = PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))
for r, g, b in table:
    out += bytes((r, g, b))
out += b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # colour 0 transparent
out += b"\x2c" + struct.pack("<HHHHB", 0, 0, W, H, 0) + b"\x08"
for i in range(0, len(stream), 255):
    chunk = stream[i:i + 255]
    out += bytes((len(chunk),)) + chunk
out += b"\x00\x3b"
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "folder.gif"), "wb") as f:
    f.write(out)
