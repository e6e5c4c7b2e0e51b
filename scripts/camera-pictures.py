#!/usr/bin/env python3
"""Test pictures for the camera demonstration, and the check of its frames.

  camera-pictures.py draw DIR      writes DIR/known.png (64x48, pixel (x, y)
                                   is red x*4, green y*5, blue 7) and
                                   DIR/noise.png (640x480 random pixels:
                                   its frame is past the transport limit,
                                   and it encodes within the frame deadline
                                   of a sanitizer build on a busy machine)
  camera-pictures.py check FILE    reads the console's frame lines from FILE
                                   and checks that every frame's PNG holds
                                   known.png's pixels as RGBA, alpha 255
"""
import json
import os
import struct
import sys
import zlib


def known_pixel(x, y):
    return (x * 4 % 256, y * 5 % 256, 7)


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def read_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour == 6, "not 8-bit RGBA"
    raw, bpp, stride = zlib.decompress(idat), 4, width * 4
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def draw(folder):
    rows = [bytes(v for x in range(64) for v in known_pixel(x, y)) for y in range(48)]
    write_png(os.path.join(folder, "known.png"), 64, 48, rows)
    noise = [os.urandom(640 * 3) for _ in range(480)]
    write_png(os.path.join(folder, "noise.png"), 640, 480, noise)


def check(path):
    import base64
    frames = 0
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line.startswith("{"):
            continue
        record = json.loads(line)
        if "image" not in record:
            continue
        image = record["image"]
        prefix = "data:image/png;base64,"
        assert image.startswith(prefix), "no PNG data URL"
        width, height, rows = read_png(base64.b64decode(image[len(prefix):]))
        assert (width, height) == (64, 48), f"size {width}x{height}"
        for y, row in enumerate(rows):
            for x in range(64):
                want = known_pixel(x, y) + (255,)
                got = tuple(row[x * 4:x * 4 + 4])
                assert got == want, f"pixel ({x},{y}) is {got}, not {want}"
        frames += 1
    assert frames > 0, "no frame"
    print(frames)


if __name__ == "__main__":
    {"draw": draw, "check": check}[sys.argv[1]](sys.argv[2])
