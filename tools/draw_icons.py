#!/usr/bin/env python3
"""Draws the application icon at every size the program and its packages use, with no library beyond Python's own.

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.ico, icons/icon.icns and
src/config/window_icon_rgba.inc (the 32 x 32 RGBA pixels the windows get). Run it again after changing the drawing.
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def lerp(a, b, t):
    return a + (b - a) * t


def sample(x, y):
    """Colour of the point (x, y) in the unit square, as (r, g, b, a) in 0..1."""
    # Rounded square, corner radius 0.22, inset 0.04.
    inset, radius = 0.04, 0.22
    dx = max(abs(x - 0.5) - (0.5 - inset - radius), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - inset - radius), 0.0)
    if math.hypot(dx, dy) > radius:
        return (0.0, 0.0, 0.0, 0.0)
    # Diagonal gradient from teal to violet.
    t = (x + y) / 2
    r, g, b = lerp(0.07, 0.45, t), lerp(0.62, 0.28, t), lerp(0.62, 0.86, t)
    # A bold "V": two strokes meeting at the bottom, with a small spark above the right arm.
    def stroke(px, py, ax, ay, bx, by, w):
        vx, vy = bx - ax, by - ay
        u = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - (ax + u * vx), py - (ay + u * vy)) < w
    if stroke(x, y, 0.27, 0.27, 0.5, 0.76, 0.075) or stroke(x, y, 0.73, 0.27, 0.5, 0.76, 0.075):
        return (1.0, 1.0, 1.0, 1.0)
    if math.hypot(x - 0.78, y - 0.2) < 0.055:
        return (1.0, 0.84, 0.35, 1.0)
    return (r, g, b, 1.0)


def render(size, ss=4):
    """RGBA bytes, rows top to bottom, anti-aliased by supersampling."""
    out = bytearray()
    for j in range(size):
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(ss):
                for si in range(ss):
                    r, g, b, a = sample((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                out += bytes(round(255 * c / acc[3]) for c in acc[:3])
            else:
                out += b"\0\0\0"
            out.append(round(255 * alpha))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {s: png(s, render(s)) for s in (16, 24, 32, 48, 64, 128, 256, 512)}
    write("icons/32x32.png", pngs[32])
    write("icons/128x128.png", pngs[128])
    write("icons/128x128@2x.png", pngs[256])
    # The icon group's order: 32, 16, 24, 48, 64, 256.
    write("icons/icon.ico", ico([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)]))
    write("icons/icon.icns", icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]),
                                   (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))
    rgba = render(32)
    rows = [", ".join(str(b) for b in rgba[i:i + 32]) for i in range(0, len(rgba), 32)]
    write("src/config/window_icon_rgba.inc",
          ("// Drawn by tools/draw_icons.py: 32 x 32 pixels, RGBA, rows top to bottom.\n" +
           ",\n".join(rows) + "\n").encode())


def write(rel, data):
    with open(os.path.join(ROOT, rel), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
