#!/usr/bin/python3
"""Draws the interface images compiled into the application (res/picture/*.png).

Every icon is a set of signed-distance shapes on a 64 x 64 design grid, rendered with analytic
anti-aliasing at the output size. Run it from anywhere; it rewrites res/picture/ in the repository:

    /usr/bin/python3 tools/make_pictures.py

Needs only numpy (Debian's python3-numpy) and the standard library.
"""
import math
import os
import struct
import zlib

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "res", "picture")

# Dark-theme palette: light glyphs on the window's dark grey, an accent for hover and "on".
NORMAL = (230, 230, 230)
DISABLED = (110, 110, 110)
ACCENT = (74, 158, 255)
CLOSE_HOVER = (232, 17, 35)


def write_png(path, rgba):
    """Writes an H x W x 4 uint8 array as an 8-bit RGBA PNG."""
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Canvas:
    """Coverage mask on the 64-unit design grid, sampled at `size` pixels."""

    def __init__(self, size=64):
        self.size = size
        self.unit = 64.0 / size
        c = (np.arange(size) + 0.5) * self.unit
        self.x, self.y = np.meshgrid(c, c)
        self.cov = np.zeros((size, size))

    def _coverage(self, d):
        return np.clip(0.5 - d / self.unit, 0.0, 1.0)

    def add(self, d):
        self.cov = np.maximum(self.cov, self._coverage(d))

    def cut(self, d):
        self.cov = self.cov * (1.0 - self._coverage(d))

    # Signed distances (negative inside).
    def circle(self, cx, cy, r):
        return np.hypot(self.x - cx, self.y - cy) - r

    def ring(self, cx, cy, r, w):
        return np.abs(np.hypot(self.x - cx, self.y - cy) - r) - w / 2

    def segment(self, x1, y1, x2, y2, w):
        px, py = self.x - x1, self.y - y1
        dx, dy = x2 - x1, y2 - y1
        t = np.clip((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0)
        return np.hypot(px - t * dx, py - t * dy) - w / 2

    def polyline(self, points, w):
        d = None
        for (a, b) in zip(points, points[1:]):
            s = self.segment(a[0], a[1], b[0], b[1], w)
            d = s if d is None else np.minimum(d, s)
        return d

    def rect(self, x, y, w, h, r=0.0):
        cx, cy = x + w / 2, y + h / 2
        qx = np.abs(self.x - cx) - (w / 2 - r)
        qy = np.abs(self.y - cy) - (h / 2 - r)
        outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
        return outside + np.minimum(np.maximum(qx, qy), 0) - r

    def rect_outline(self, x, y, w, h, r, stroke):
        return np.abs(self.rect(x, y, w, h, r)) - stroke / 2

    def polygon(self, points):
        """Convex polygon, points in either order."""
        d = None
        n = len(points)
        area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
        if area < 0:
            points = points[::-1]
        for i in range(n):
            (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
            ex, ey = x2 - x1, y2 - y1
            length = math.hypot(ex, ey)
            # Outward normal for clockwise order with y pointing down.
            nx, ny = ey / length, -ex / length
            s = (self.x - x1) * nx + (self.y - y1) * ny
            d = s if d is None else np.maximum(d, s)
        return d

    def arc(self, cx, cy, r, w, start_deg, end_deg):
        """Stroke along a circle from start to end (degrees, counter-clockwise on screen, 0 = +x)."""
        ang = np.degrees(np.arctan2(-(self.y - cy), self.x - cx)) % 360.0
        span = (end_deg - start_deg) % 360.0
        inside = ((ang - start_deg) % 360.0) <= span
        d = np.where(inside, self.ring(cx, cy, r, w), np.inf)
        for a in (start_deg, end_deg):
            ex = cx + r * math.cos(math.radians(a))
            ey = cy - r * math.sin(math.radians(a))
            d = np.minimum(d, self.circle(ex, ey, w / 2))
        return d

    def image(self, colour):
        rgba = np.zeros((self.size, self.size, 4), dtype=np.uint8)
        rgba[..., 0], rgba[..., 1], rgba[..., 2] = colour
        rgba[..., 3] = np.round(self.cov * 255).astype(np.uint8)
        return rgba


def arrow_head(c, tip, direction_deg, length=9.0, width=11.0):
    a = math.radians(direction_deg)
    dx, dy = math.cos(a), -math.sin(a)
    bx, by = tip[0] - dx * length, tip[1] - dy * length
    px, py = -dy, dx
    pts = [tip, (bx + px * width / 2, by + py * width / 2), (bx - px * width / 2, by - py * width / 2)]
    return c.polygon(pts)


# --- glyphs ---------------------------------------------------------------------------------

def g_camera_config(c):
    c.add(c.rect_outline(8, 20, 48, 32, 6, 4))
    c.add(c.rect(22, 13, 20, 9, 3))
    c.add(c.ring(32, 36, 9, 4))
    c.add(c.circle(47, 27, 2.5))


def g_add_camera(c):
    c.add(c.ring(32, 32, 24, 4))
    c.add(c.segment(32, 20, 32, 44, 5))
    c.add(c.segment(20, 32, 44, 32, 5))


def g_beauty(c):
    # A four-pointed sparkle with a small companion.
    c.add(c.polygon([(30, 8), (35, 27), (30, 46), (25, 27)]))
    c.add(c.polygon([(11, 27), (30, 22), (49, 27), (30, 32)]))
    c.add(c.polygon([(48, 38), (50.5, 46), (48, 54), (45.5, 46)]))
    c.add(c.polygon([(40, 46), (48, 43.5), (56, 46), (48, 48.5)]))


def g_folder(c):
    c.add(c.rect_outline(8, 20, 48, 32, 4, 4))
    c.add(c.polyline([(10, 20), (10, 14), (26, 14), (30, 20)], 4))


def g_microphone(c):
    c.add(c.rect_outline(24, 8, 16, 28, 8, 4))
    c.add(c.arc(32, 28, 15, 4, 180, 360))
    c.add(c.segment(32, 43, 32, 54, 4))
    c.add(c.segment(23, 54, 41, 54, 4))


def g_photo(c):
    c.add(c.rect_outline(8, 20, 48, 32, 5, 4))
    c.add(c.polygon([(22, 20), (26, 13), (38, 13), (42, 20)]))
    c.add(c.ring(32, 36, 9, 4))


def g_record(c):
    c.add(c.ring(32, 32, 22, 4))
    c.add(c.circle(32, 32, 12))


def g_shutdown(c):
    c.add(c.arc(32, 34, 19, 4.5, 120, 60))
    c.add(c.segment(32, 9, 32, 31, 4.5))


def g_virtual_camera(c):
    c.add(c.rect_outline(7, 18, 36, 28, 5, 4))
    c.add(c.polygon([(45, 28), (57, 20), (57, 44), (45, 36)]))
    c.add(c.circle(18, 27, 3))


def g_close(c):
    c.add(c.segment(18, 18, 46, 46, 4))
    c.add(c.segment(46, 18, 18, 46, 4))


def g_minus(c):
    c.add(c.segment(16, 32, 48, 32, 4))


def g_full_screen(c):
    for (cx, cy, sx, sy) in ((12, 12, 1, 1), (52, 12, -1, 1), (12, 52, 1, -1), (52, 52, -1, -1)):
        c.add(c.polyline([(cx + sx * 14, cy), (cx, cy), (cx, cy + sy * 14)], 4))


def g_off_screen(c):
    for (cx, cy, sx, sy) in ((26, 26, -1, -1), (38, 26, 1, -1), (26, 38, -1, 1), (38, 38, 1, 1)):
        c.add(c.polyline([(cx + sx * 14, cy), (cx, cy), (cx, cy + sy * 14)], 4))


def g_flip_h(c):
    c.add(c.polygon([(27, 14), (27, 50), (7, 50)]))
    c.add(c.polygon([(37, 14), (57, 50), (37, 50)]))
    for y in range(8, 58, 8):
        c.add(c.segment(32, y, 32, y + 4, 2.5))


def g_flip_v(c):
    c.add(c.polygon([(14, 27), (50, 27), (50, 7)]))
    c.add(c.polygon([(14, 37), (50, 57), (50, 37)]))
    for x in range(8, 58, 8):
        c.add(c.segment(x, 32, x + 4, 32, 2.5))


def g_rotate_left(c):
    c.add(c.arc(34, 34, 18, 4.5, 0, 150))
    c.add(arrow_head(c, (9.5, 32), 230, 12, 14))
    c.add(c.rect_outline(22, 34, 22, 18, 3, 3.5))


def g_rotate_right(c):
    c.add(c.arc(30, 34, 18, 4.5, 30, 180))
    c.add(arrow_head(c, (54.5, 32), 310, 12, 14))
    c.add(c.rect_outline(20, 34, 22, 18, 3, 3.5))


def g_reset(c):
    c.add(c.arc(32, 32, 18, 5, 100, 20))
    tip = (32 + 18 * math.cos(math.radians(100)) - 1, 32 - 18 * math.sin(math.radians(100)))
    c.add(arrow_head(c, (tip[0] - 8, tip[1]), 180, 12, 16))


def g_top_arrow(c):
    c.add(c.polyline([(14, 42), (32, 22), (50, 42)], 7))


def g_bottom_arrow(c):
    c.add(c.polyline([(14, 22), (32, 42), (50, 22)], 7))


def glyph(fn, colour, size=64):
    c = Canvas(size)
    fn(c)
    return c.image(colour)


def app_icon(size=256):
    """Rounded dark tile with a blue lens: the window and task-bar icon."""
    c = Canvas(size)
    rgba = np.zeros((size, size, 4))
    tile = c._coverage(c.rect(2, 2, 60, 60, 14))
    top, bottom = np.array([58, 62, 70]), np.array([28, 30, 34])
    t = (c.y / 64.0)[..., None]
    rgba[..., :3] = top * (1 - t) + bottom * t
    rgba[..., 3] = tile * 255

    def paint(d, colour, alpha=1.0):
        cov = c._coverage(d)[..., None] * alpha
        rgba[..., :3] = rgba[..., :3] * (1 - cov) + np.array(colour) * cov

    paint(c.circle(32, 33, 20), (20, 22, 26))
    paint(c.ring(32, 33, 17, 5), ACCENT)
    paint(c.circle(32, 33, 9), (36, 90, 160))
    paint(c.circle(28, 29, 3.5), (235, 240, 250), 0.9)
    paint(c.circle(49, 14, 3.5), (255, 90, 90))
    return np.round(rgba).astype(np.uint8)


def test_photo(width=640, height=480):
    """Head-and-shoulders portrait: warm, red-heavy person on a cool blue-grey room.

    The segmentation self-test runs on this picture; the synthetic models of the tests read the
    red channel, so every part of the person stays clearly redder than every part of the room.
    """
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64) + 0.5
    img = np.zeros((height, width, 3))

    # Room: wall gradient, a window to the left, a shelf to the right.
    t = ys / height
    img[...] = np.array([62, 92, 118]) * (1 - t[..., None]) + np.array([40, 62, 82]) * t[..., None]
    window = (xs > 40) & (xs < 170) & (ys > 50) & (ys < 230)
    img[window] = np.array([70, 120, 160])
    frame = window & ((np.abs(xs - 105) < 3) | (np.abs(ys - 140) < 3))
    img[frame] = np.array([45, 66, 84])
    shelf = (xs > 500) & (xs < 620) & (np.abs(ys - 190) < 5)
    img[shelf] = np.array([50, 70, 80])

    def soft(d, width_px=1.5):
        return np.clip(0.5 - d / width_px, 0.0, 1.0)[..., None]

    def ellipse(cx, cy, rx, ry):
        return (np.hypot((xs - cx) / rx, (ys - cy) / ry) - 1.0) * min(rx, ry)

    def paint(mask, colour):
        nonlocal img
        img = img * (1 - mask) + np.array(colour, dtype=np.float64) * mask

    cx = width / 2
    # Shoulders and torso: a red sweater, shaded towards the sides.
    torso = np.maximum(ellipse(cx, 520, 230, 150), -(ys - 380))
    shade = np.clip(1.0 - np.abs(xs - cx) / 400.0, 0.75, 1.0)[..., None]
    sweater = np.dstack([200 * shade[..., 0], 48 * shade[..., 0], 58 * shade[..., 0]])
    m = soft(torso)
    img = img * (1 - m) + sweater * m
    # Neck.
    neck = np.maximum(np.abs(xs - cx) - 38, np.maximum(ys - 395, 300 - ys))
    paint(soft(neck), (214, 160, 130))
    collar = ellipse(cx, 392, 62, 22)
    paint(soft(np.maximum(collar, -(ys - 392))), (170, 36, 46))
    # Hair behind the head, then the face.
    paint(soft(ellipse(cx, 205, 98, 118)), (150, 72, 44))
    face = ellipse(cx, 228, 78, 100)
    skin = np.clip(1.0 - np.hypot((xs - cx) / 160.0, (ys - 210) / 200.0), 0.85, 1.0)[..., None]
    m = soft(face)
    img = img * (1 - m) + np.array([228, 178, 148]) * skin * m
    # Fringe over the forehead.
    fringe = np.maximum(ellipse(cx, 150, 92, 52), ys - 168)
    paint(soft(fringe), (150, 72, 44))
    # Eyes, brows, nose and mouth: small, warm-dark so the face stays red-dominant.
    for ex in (cx - 30, cx + 30):
        paint(soft(ellipse(ex, 218, 12, 6.5)), (245, 240, 235))
        paint(soft(ellipse(ex, 218, 5.5, 5.5)), (120, 70, 50))
        paint(soft(np.maximum(ellipse(ex, 200, 18, 5), -(ys - 200) - 2)), (125, 62, 40))
    paint(soft(ellipse(cx, 250, 6, 14)), (205, 150, 122))
    paint(soft(ellipse(cx, 286, 24, 7)), (190, 80, 85))
    paint(soft(ellipse(cx - 52, 262, 16, 9)), (235, 160, 150))
    paint(soft(ellipse(cx + 52, 262, 16, 9)), (235, 160, 150))

    rgba = np.zeros((height, width, 4), dtype=np.uint8)
    rgba[..., :3] = np.clip(np.round(img), 0, 255).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


ICONS = {
    "cameraconfigicon": g_camera_config,
    "addcameraicon": g_add_camera,
    "close": g_close,
    "minus": g_minus,
    "full-screen": g_full_screen,
    "off-screen": g_off_screen,
    "reset": g_reset,
    "TopArrow": g_top_arrow,
    "BottomArrow": g_bottom_arrow,
}

MENU_ICONS = {
    "menuicon_beauty": g_beauty,
    "menuicon_folder": g_folder,
    "menuicon_microphone": g_microphone,
    "menuicon_photo": g_photo,
    "menuicon_record": g_record,
    "menuicon_shutdown": g_shutdown,
    "menuicon_vitualcamera": g_virtual_camera,
}

# Preview toolbar buttons: the plain image and the "_select" image shown on hover or when on.
TOOLBAR_ICONS = {
    "flip_horizontally": g_flip_h,
    "flip_vertically": g_flip_v,
    "rotate_left": g_rotate_left,
    "rorate_right": g_rotate_right,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    out = {}
    for name, fn in ICONS.items():
        out[name] = glyph(fn, NORMAL)
    for name in ("close", "minus", "full-screen", "off-screen"):
        out[name + "_selected"] = glyph(ICONS[name], CLOSE_HOVER if name == "close" else ACCENT)
    for name, fn in MENU_ICONS.items():
        out[name] = glyph(fn, NORMAL)
        out[name + "_disable"] = glyph(fn, DISABLED)
    for name, fn in TOOLBAR_ICONS.items():
        out[name] = glyph(fn, NORMAL)
        out[name + "_select"] = glyph(fn, ACCENT)
    out["kklog"] = app_icon()
    out["test"] = test_photo()
    for name, rgba in sorted(out.items()):
        write_png(os.path.join(OUT, name + ".png"), rgba)
    print("wrote %d images to %s" % (len(out), OUT))


if __name__ == "__main__":
    main()
