#!/usr/bin/python3
"""Takes the README's pictures of the real window, in Chinese and in English.

    /usr/bin/python3 tools/screenshots.py          (after tools/build.sh or tools/run.sh built once)

For each language it copies the built program into a temporary folder with a settings file of its
own (language, a free WebSocket port), starts it on the simulated camera under a private Xvfb,
and grabs four pictures: the narrow window at start, the window with the preview switched on
(through the plug-in WebSocket API), the same while recording (started through the API too) and the
effects panel (opened by a click on its button, which the API does not offer). The pictures go to docs/ as palette PNG files cropped to the window.

Only what tools/deps.sh installs is needed (Debian's python3 with numpy, Xvfb, libX11 and libXtst
for the click): the screen is read from Xvfb's own frame-buffer file, and the WebSocket client and
the PNG writer are below. tools/recorded_rates.py imports this file for its X server, X11, WebSocket
and program-copy helpers.
"""

import base64
import ctypes
import ctypes.util
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("MAROVEL_BUILD_DIR", os.path.join(ROOT, "build"))
DOCS = os.path.join(ROOT, "docs")
SCREEN = (1920, 1200)


def log(text):
    print("[screenshots] " + text, flush=True)


# ---- the private X server and its frame buffer ----------------------------------------------

def start_xvfb(workdir):
    fbdir = os.path.join(workdir, "fb")
    os.mkdir(fbdir)
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-fbdir", fbdir,
         "-nolisten", "tcp", "-noreset", "+extension", "GLX"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number.decode().strip(), os.path.join(fbdir, "Xvfb_screen0")


def read_screen(path):
    """The whole screen as an RGB array, from Xvfb's XWD frame-buffer file."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, ncolors = fields[0], fields[19]
    width, height, byte_order, bits, bytes_per_line = fields[4], fields[5], fields[7], fields[11], fields[12]
    if bits != 32:
        sys.exit("unexpected frame buffer: %d bits per pixel" % bits)
    start = header_size + 12 * ncolors
    pixels = np.frombuffer(data, dtype=np.uint8, count=height * bytes_per_line, offset=start)
    pixels = pixels.reshape(height, bytes_per_line)[:, :width * 4].reshape(height, width, 4)
    # Least significant byte first is blue, green, red, pad.
    order = [2, 1, 0] if byte_order == 0 else [1, 2, 3]
    return pixels[:, :, order].copy()


class X11:
    """The few Xlib and XTest calls the script needs: top-level windows and a mouse click."""

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                    ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                    ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                    ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                    ("screen", ctypes.c_void_p)]

    def __init__(self, display):
        self.xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                         ctypes.POINTER(ctypes.c_uint)]
        self.xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(X11.Attributes)]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            sys.exit("cannot open display " + display)
        # A menu or tooltip may close between listing the windows and asking after one of them;
        # Xlib's own handler would end the script over that, so the call's result is checked instead.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
        self.xlib.XSetErrorHandler(self.on_error)

    def windows(self):
        """(name, x, y, width, height) of every mapped top-level window."""
        root = self.xlib.XDefaultRootWindow(self.display)
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        self.xlib.XQueryTree(self.display, root, ctypes.byref(root_ret), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count))
        found = []
        for i in range(count.value):
            window = children[i]
            attributes = X11.Attributes()
            if not self.xlib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue  # gone since the list was taken
            if attributes.map_state != 2:  # IsViewable
                continue
            name = ctypes.c_char_p()
            self.xlib.XFetchName(self.display, window, ctypes.byref(name))
            text = name.value.decode("utf-8", "replace") if name.value else ""
            if name.value:
                self.xlib.XFree(name)
            found.append((text, attributes.x, attributes.y, attributes.width, attributes.height))
        if children:
            self.xlib.XFree(children)
        return found

    def move_away(self):
        """The pointer is drawn into the frame buffer: keep it off the pictures."""
        self.xtst.XTestFakeMotionEvent(self.display, 0, SCREEN[0] - 1, SCREEN[1] - 1, 0)
        self.xlib.XFlush(self.display)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, 0, x, y, 0)
        self.xlib.XFlush(self.display)
        time.sleep(0.2)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.xlib.XFlush(self.display)


# ---- the plug-in WebSocket API ---------------------------------------------------------------

class WebSocket:
    """A text-only WebSocket client, enough for the program's JSON requests."""

    def __init__(self, port, timeout=30):
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(1024)
            if not chunk:
                raise OSError("the server closed the handshake")
            response += chunk
        if b" 101 " not in response.split(b"\r\n")[0]:
            raise OSError("handshake refused: " + response.split(b"\r\n")[0].decode())
        self.buffer = response.split(b"\r\n\r\n", 1)[1]
        self.next_id = 1

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _message(self):
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        payload = self._read(length)
        return first & 0x0F, payload

    def request(self, cmd, **params):
        ident = self.next_id
        self.next_id += 1
        data = json.dumps({"cmd": cmd, "params": params, "id": ident}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        header += bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        while True:
            opcode, payload = self._message()
            if opcode != 1:
                continue
            reply = json.loads(payload.decode())
            if reply.get("id") == ident and "status" in reply:
                return reply

    def close(self):
        self.sock.close()


# ---- pictures --------------------------------------------------------------------------------

def write_png(path, rgb, colours=256):
    """A palette PNG: the window is mostly flat colours, so a palette keeps the files small."""
    flat = rgb.reshape(-1, 3).astype(np.uint32)
    # The most frequent colours, counted at five bits a channel, make the palette ...
    coarse = ((flat[:, 0] >> 3) << 10) | ((flat[:, 1] >> 3) << 5) | (flat[:, 2] >> 3)
    bins, inverse, counts = np.unique(coarse, return_inverse=True, return_counts=True)
    sums = np.zeros((len(bins), 3))
    np.add.at(sums, inverse, flat)
    means = sums / counts[:, None]
    keep = np.argsort(-counts)[:colours]
    palette = means[keep]
    # ... and every coarse colour takes the nearest palette entry.
    nearest = np.empty(len(bins), dtype=np.uint8)
    for start in range(0, len(bins), 4096):
        d = ((means[start:start + 4096, None, :] - palette[None, :, :]) ** 2).sum(axis=2)
        nearest[start:start + 4096] = d.argmin(axis=1)
    indices = nearest[inverse].reshape(rgb.shape[:2])

    height, width = indices.shape
    raw = np.zeros((height, width + 1), dtype=np.uint8)  # filter byte 0 at each row's start
    raw[:, 1:] = indices

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", np.clip(np.rint(palette), 0, 255).astype(np.uint8).tobytes())
    png += chunk(b"IDAT", zlib.compress(raw.tobytes(), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    log("%s (%d x %d, %d KB)" % (os.path.relpath(path, ROOT), width, height, (len(png) + 1023) // 1024))


def settled_screen(fb, crop, seconds=1.0, timeout=20):
    """The screen once the cropped part has stopped changing (the camera picture excepted, which
    changes all the time: the last grab is taken after the timeout)."""
    x, y, w, h = crop
    last = None
    deadline = time.time() + timeout
    while True:
        time.sleep(seconds)
        screen = read_screen(fb)
        part = screen[y:y + h, x:x + w]
        if last is not None and np.array_equal(part, last) or time.time() > deadline:
            return screen
        last = part


def wait_for(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for " + what)


# ---- one language ----------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare_copy(workdir, language, port):
    """The program in a folder of its own, so that its settings file and logs are this run's."""
    app_dir = os.path.join(workdir, "app-" + language)
    os.mkdir(app_dir)
    binary = os.path.join(BUILD, "bin", "marovel")
    shutil.copy2(binary, os.path.join(app_dir, "marovel"))
    for folder in ("json_init", "translations", "res", "models_init"):
        source = os.path.join(BUILD, "bin", folder)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(app_dir, folder))
    with open(os.path.join(app_dir, "CameraConfig.ini"), "w") as f:
        f.write("[UIConfig]\nLanguage=%s\n\n[IPC]\nWebSocketPort=%d\n" % (language, port))
    return app_dir


def environment(workdir, language, display):
    home = os.path.join(workdir, "home-" + language)
    config = os.path.join(home, ".config")
    os.makedirs(config)
    # The effects panel shows the desktop folder as its starting path; a plain one reads better
    # in the pictures than the temporary folder's name.
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="/home/user/Desktop"\n')
    env = dict(os.environ)
    for key in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"):
        env.pop(key, None)
    env.update({"DISPLAY": display, "MAROVEL_SIMULATED_CAMERA": "1", "LIBGL_ALWAYS_SOFTWARE": "1",
                "HOME": home, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": home,
                "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8"})
    return env


def main_window(x11):
    for name, x, y, w, h in x11.windows():
        if name == "kestrova camera":
            return x, y, w, h
    return None


def effects_panel(x11):
    for name, x, y, w, h in x11.windows():
        if name != "kestrova camera" and (w, h) == (480, 720):
            return x, y, w, h
    return None


def effects_button(screen, window):
    """Where the effects button is: the last of the three buttons in the control panel's menu row,
    found on the screen by the two thin lines that part them."""
    x, y, w, h = window
    # The right-hand control panel, under the title bar: the menu row is the band in which two
    # one-pixel vertical lines of the same colour run the row's height.
    left = x + w - 15 - 350
    for row_top in range(y + 61, y + 400):
        band = screen[row_top:row_top + 30, left:x + w - 15].astype(int)
        column_same = (np.abs(band - band[:1]).sum(axis=2) == 0).all(axis=0)
        # A thin line differs from both neighbours.
        # The lines are a translucent grey over the panel's #2c2c2c.
        lines = [c for c in range(1, band.shape[1] - 1)
                 if column_same[c] and band[0, c].sum() != band[0, c - 1].sum()
                 and band[0, c].sum() != band[0, c + 1].sum()
                 and band[0, c].max() == band[0, c].min() and 85 <= band[0, c, 0] <= 100]
        if len(lines) == 2 and lines[1] - lines[0] > 40:
            right_end = x + w - 15 - 4
            return (left + lines[1] + right_end) // 2, row_top + 15
    raise RuntimeError("the effects button was not found")


def shoot(language, workdir, display, fb, x11):
    port = free_port()
    app_dir = prepare_copy(workdir, language, port)
    log("%s: starting the program (WebSocket port %d)" % (language, port))
    app = subprocess.Popen([os.path.join(app_dir, "marovel")], cwd=app_dir, env=environment(workdir, language, display),
                           stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "app-%s.log" % language), "w"))
    client = None
    try:
        client = WebSocket(port, timeout=60)
        wait_for(lambda: client.request("getState")["data"].get("deviceConnected"), 60, "the simulated camera")
        window = wait_for(lambda: main_window(x11), 30, "the main window")
        x11.move_away()
        screen = settled_screen(fb, window)
        window = main_window(x11)
        write_png(os.path.join(DOCS, "window-start-%s.png" % language), crop(screen, window))

        client.request("togglePreview", on=True)
        wait_for(lambda: (main_window(x11) or (0, 0, 0, 0))[2] > window[2], 30, "the wide window")
        window = main_window(x11)
        screen = settled_screen(fb, window, seconds=1.5, timeout=8)
        write_png(os.path.join(DOCS, "window-preview-%s.png" % language), crop(screen, window))

        # While recording, the record button shows the running time beside its icon.
        reply = client.request("toggleRecord", on=True)
        if reply.get("status") != "ok":
            raise RuntimeError("toggleRecord refused: %s" % reply)
        wait_for(lambda: client.request("getState")["data"].get("recording"), 30, "the recording")
        time.sleep(2.5)  # a running time past zero
        recording = settled_screen(fb, window, seconds=1.5, timeout=4)
        write_png(os.path.join(DOCS, "window-recording-%s.png" % language), crop(recording, window))

        button = effects_button(screen, window)
        log("effects button at %d,%d" % button)
        x11.click(*button)
        x11.move_away()
        try:
            panel = wait_for(lambda: effects_panel(x11), 30, "the effects panel")
        except RuntimeError:
            log("windows: %s" % x11.windows())
            raise
        screen = settled_screen(fb, panel)
        write_png(os.path.join(DOCS, "effects-panel-%s.png" % language), crop(screen, panel))
    finally:
        if client:
            client.close()
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def crop(screen, geometry):
    x, y, w, h = geometry
    x0, y0 = max(x, 0), max(y, 0)
    return screen[y0:min(y + h, SCREEN[1]), x0:min(x + w, SCREEN[0])]


def main():
    if not os.path.isfile(os.path.join(BUILD, "bin", "marovel")):
        sys.exit("no program at %s: build it first (bash tools/build.sh or bash tools/run.sh)" % BUILD)
    os.makedirs(DOCS, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="marovel-screenshots-")
    server, display, fb = start_xvfb(workdir)
    log("Xvfb on " + display)
    try:
        x11 = X11(display)
        languages = sys.argv[1:] or ["zh", "en"]
        for language in languages:
            shoot(language, workdir, display, fb, x11)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
