#!/usr/bin/env python3
"""Draws the application icon (ui/app-icon.png) and the station icons of the
six built-in stations (ui/station_icons.json, SVG data URIs)."""
import base64
import json
import struct
import zlib

STATIONS = [
    ("st_ke_001_hope_fm_kenya", "HF", "#0f766e"),
    ("st_ke_002_radio_maria_kenya", "RM", "#1d4ed8"),
    ("st_ke_005_capital_fm_kenya", "CF", "#b91c1c"),
    ("st_ke_006_kiss_100_fm_kenya", "K", "#db2777"),
    ("st_ke_014_kbc_radio_taifa", "KBC", "#15803d"),
    ("st_ke_021_kameme_fm", "KM", "#c2410c"),
]


def svg_icon(initials, colour):
    size = 28 if len(initials) < 3 else 20
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
        f'<rect width="64" height="64" rx="14" fill="{colour}"/>'
        '<circle cx="32" cy="32" r="22" fill="none" stroke="#fff" stroke-opacity=".35" stroke-width="3"/>'
        f'<text x="32" y="{32 + size * 0.36:.0f}" text-anchor="middle" font-family="sans-serif" '
        f'font-weight="800" font-size="{size}" fill="#fff">{initials}</text></svg>'
    )


def png(width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def app_icon(x, y, n=256):
    # Rounded green square with a white Z.
    r = 64
    cx = min(max(x, r), n - 1 - r)
    cy = min(max(y, r), n - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    top, bottom, left, right, bar = 70, 186, 72, 184, 24
    white = (255, 255, 255, 255)
    if left <= x <= right and (top <= y < top + bar or bottom - bar < y <= bottom):
        return white
    if top + bar <= y <= bottom - bar:
        # diagonal from top-right to bottom-left
        t = (y - top) / (bottom - top)
        xd = right - t * (right - left)
        if abs(x - xd) <= bar * 0.75:
            return white
    return (4, 120, 87, 255)


if __name__ == "__main__":
    icons = {
        sid: "data:image/svg+xml;base64," + base64.b64encode(svg_icon(i, c).encode()).decode()
        for sid, i, c in STATIONS
    }
    with open("ui/station_icons.json", "w") as f:
        json.dump(icons, f, indent=1)
        f.write("\n")
    with open("ui/app-icon.png", "wb") as f:
        f.write(png(256, 256, app_icon))
