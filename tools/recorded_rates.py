#!/usr/bin/python3
"""Measures the pictures a second of ten-second recordings, one format of the format list at a time.

    /usr/bin/python3 tools/recorded_rates.py                      (every format, two runs each)
    /usr/bin/python3 tools/recorded_rates.py --runs 3 "4K 30FPS"  (a subset, three runs each)

Build first (bash tools/build.sh): it needs build/bin/marovel and build/bin/marovel_read_recording.
Run it on an idle machine: the rates fall with the load, which is printed beside each run.

Each run starts the program afresh as tools/screenshots.py does (its own copy and settings file,
a private Xvfb, the simulated camera), switches the preview on through the plug-in WebSocket API,
chooses the format in the preview's format list as a user does (a click opens the list, the keys
pick the item: neither the API nor a scene switches a running camera's format), checks in the
program's log that the camera now streams that size at that rate, then starts a recording through
the API, stops it ten seconds later by the clock and reads the file back with libavformat.

One line per run: the format, the run, the video pictures in the file, the seconds they span (first
to last picture plus one picture's duration), pictures a second, the rate the file states, the
one-minute load average before and after the recording, and from the program's closing log lines
the pictures that never reached the recorder ("lost") and those it left out because the encoder
had no room ("no room") or because they fell on the same time as the picture before ("same time").
"""

import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import screenshots as shared

RECORD_SECONDS = 10.0
# The simulated camera's format list, in the list's order; the keys pick an item by its place.
FORMATS = ["720P 30FPS", "720P 60FPS", "1080P 30FPS", "1080P 60FPS", "2K 30FPS", "4K 30FPS"]
SIZES = {"720P": (1280, 720), "1080P": (1920, 1080), "2K": (2560, 1440), "4K": (3840, 2160)}
READER = os.path.join(shared.BUILD, "bin", "marovel_read_recording")


def log(text):
    print("[recorded_rates] " + text, file=sys.stderr, flush=True)


def parse_format(text):
    label, rate = text.split()
    width, height = SIZES[label]
    return width, height, int(rate[:-len("FPS")])


class Desktop(shared.X11):
    """The shared X11 helpers and the few key presses that pick an item in an open list."""

    def __init__(self, display):
        super().__init__(display)
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    def key(self, name):
        code = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError("no key for " + name)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.xlib.XFlush(self.display)
        time.sleep(0.1)


# ---- the format list -------------------------------------------------------------------------

def format_combo(screen, window):
    """Where the format list is: the only black box in the preview's toolbar, which runs along the
    bottom of the window's left-hand part (its own background is a dark grey)."""
    x, y, w, h = window
    top, left = y + h - 140, x
    band = screen[top:y + h, left:x + w * 2 // 3].astype(int)
    black = band.max(axis=2) <= 8
    found = []
    for row in range(black.shape[0]):
        start = run = 0
        for column, dark in enumerate(black[row]):
            run = run + 1 if dark else 0
            if run == 100:
                start = column - 99
            if run >= 100 and (column + 1 == black.shape[1] or not black[row][column + 1]):
                found.append((row, start, column))
                break
    if len(found) < 10:
        raise RuntimeError("the format list was not found in the toolbar")
    row, start, end = found[len(found) // 2]
    # Left of centre: on the item's text rather than on the arrow.
    return left + start + (end - start) // 3, top + row


def choose_format(desktop, fb, text):
    def find_combo():
        try:
            return format_combo(shared.read_screen(fb), shared.main_window(desktop))
        except RuntimeError:
            return None

    combo = shared.wait_for(find_combo, 30, "the format list in the toolbar")
    before = set(desktop.windows())
    # The open list is a window of its own. A click the busy program took before the list could
    # open is given again.
    for attempt in range(3):
        desktop.click(*combo)
        desktop.move_away()
        try:
            shared.wait_for(lambda: [w for w in desktop.windows() if w not in before and w[3] >= 100], 10,
                            "the open format list")
            break
        except RuntimeError:
            if attempt == 2:
                raise
    desktop.key("Home")
    for _ in range(FORMATS.index(text)):
        desktop.key("Down")
    desktop.key("Return")


STREAMING = re.compile(r"\[FPS-DIAG\] afterStart res=QSize\((\d+), (\d+)\) pixelFormat=\S+ minFps=([\d.]+) maxFps=([\d.]+)")


def streamed_format(log_path):
    """Size and rate of the stream the camera last started, from the program's log."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        matches = STREAMING.findall(f.read())
    if not matches:
        return None
    width, height, _, top = matches[-1]
    return int(width), int(height), round(float(top))


# ---- the recording ---------------------------------------------------------------------------

STARTED = re.compile(r'\[CameraRecorder\] 开始录制: "([^"]+)"')
LOST = re.compile(r"\[CameraRecorder\] 录制期间画面处理来不及, (\d+) 帧画面未送到录制")
DROPPED = re.compile(r"\[CameraRecorder\] 录制丢弃了 \d+ 帧画面 \(编码器来不及 (\d+) 帧, 与前一帧落在同一时刻 (\d+) 帧\)")


def log_text(log_path):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_until_finished(path, timeout=180):
    """A stopped recording is finished on the encoder's thread and then copied once more with its
    index in front (into a hidden ".NAME.rewrite" beside it); done once neither changes."""
    folder, name = os.path.split(path)
    rewrite = os.path.join(folder, "." + name + ".rewrite")
    last = None
    steady_since = time.time()
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            stat = os.stat(path)
            now = (stat.st_ino, stat.st_size, stat.st_mtime_ns, os.path.exists(rewrite))
        except FileNotFoundError:
            now = None
        if now != last:
            last, steady_since = now, time.time()
        elif now is not None and not now[3] and time.time() - steady_since >= 3:
            return
        time.sleep(0.5)
    log("the recording did not settle within %d s: %s" % (timeout, path))


def read_recording(path):
    out = subprocess.run([READER, path], check=True, capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return {key: (value if key == "codec" else float(value)) for key, value in values.items()}


def stop(app):
    # The program's own end on a termination signal lets a file still being finished complete.
    app.terminate()
    try:
        app.wait(90)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def measure(text, run, parent, display, fb, desktop):
    width, height, rate = parse_format(text)
    workdir = tempfile.mkdtemp(prefix="run-", dir=parent)
    port = shared.free_port()
    app_dir = shared.prepare_copy(workdir, "en", port)
    log_path = os.path.join(workdir, "app.log")
    app = subprocess.Popen([os.path.join(app_dir, "marovel")], cwd=app_dir,
                           env=shared.environment(workdir, "en", display),
                           stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    client = None
    try:
        client = shared.WebSocket(port, timeout=90)
        shared.wait_for(lambda: client.request("getState")["data"].get("deviceConnected"), 90, "the simulated camera")
        window = shared.wait_for(lambda: shared.main_window(desktop), 30, "the main window")
        client.request("togglePreview", on=True)
        shared.wait_for(lambda: (shared.main_window(desktop) or (0, 0, 0, 0))[2] > window[2], 30, "the wide window")
        choose_format(desktop, fb, text)
        shared.wait_for(lambda: streamed_format(log_path) == (width, height, rate), 30,
                        "the camera streaming %dx%d at %d (it streams %s)"
                        % (width, height, rate, streamed_format(log_path)))
        time.sleep(3)  # past the switch: the preview shows the new format's pictures

        load_before = os.getloadavg()[0]
        reply = client.request("toggleRecord", on=True)
        started = time.monotonic()
        if reply.get("status") != "ok":
            raise RuntimeError("toggleRecord refused: %s" % reply)
        time.sleep(max(0.0, started + RECORD_SECONDS - time.monotonic()))
        reply = client.request("toggleRecord", on=False)
        load_after = os.getloadavg()[0]
        if reply.get("status") != "ok":
            raise RuntimeError("toggleRecord off refused: %s" % reply)

        found = STARTED.findall(log_text(log_path))
        if not found:
            raise RuntimeError("no recording named in the log")
        path = found[-1]
        wait_until_finished(path)
    except Exception:
        log("run %s #%d failed; the program's log and files are kept in %s" % (text, run, workdir))
        stop(app)
        raise
    finally:
        if client:
            client.close()
    stop(app)

    stats = read_recording(path)
    if (stats["width"], stats["height"]) != (width, height):
        raise RuntimeError("%s holds %dx%d pictures, not %dx%d"
                           % (path, stats["width"], stats["height"], width, height))
    # The rate the pictures' times are laid on, which a player names as the stream's; the demuxer's
    # average is only the count over the span again.
    stated = stats["base_rate"] or stats["avg_rate"]
    one_picture = stats["last_duration"] or (1.0 / stated if stated else 1.0 / rate)
    seconds = stats["last_pts"] - stats["first_pts"] + one_picture
    pictures = int(stats["packets"])
    closing = log_text(log_path)
    lost = sum(int(n) for n in LOST.findall(closing))
    refused = sum(int(full) for full, _ in DROPPED.findall(closing))
    same_time = sum(int(same) for _, same in DROPPED.findall(closing))
    shutil.rmtree(workdir, ignore_errors=True)
    return (pictures, seconds, pictures / seconds if seconds > 0 else 0.0, stated, load_before, load_after, lost,
            refused, same_time)


def main():
    parser = argparse.ArgumentParser(description="Pictures a second of ten-second recordings, per format.")
    parser.add_argument("formats", nargs="*", metavar="FORMAT",
                        help="formats as the list names them (default: all of %s)" % ", ".join(FORMATS))
    parser.add_argument("--runs", type=int, default=2, help="recordings per format (default 2)")
    args = parser.parse_args()
    formats = args.formats or FORMATS
    for text in formats:
        if text not in FORMATS:
            parser.error("unknown format %r: one of %s" % (text, ", ".join(FORMATS)))
    for program in (os.path.join(shared.BUILD, "bin", "marovel"), READER):
        if not os.path.isfile(program):
            sys.exit("no %s: build first (bash tools/build.sh)" % program)

    parent = tempfile.mkdtemp(prefix="marovel-rates-")
    server, display, fb = shared.start_xvfb(parent)
    failed = False
    try:
        desktop = Desktop(display)
        print("%-12s %3s %8s %8s %8s %7s %11s %10s %5s %7s %9s" % ("format", "run", "pictures", "seconds", "rate",
                                                                 "stated", "load before", "load after", "lost",
                                                                 "no room", "same time"), flush=True)
        for text in formats:
            for run in range(1, args.runs + 1):
                try:
                    result = measure(text, run, parent, display, fb, desktop)
                except Exception as error:  # the other runs still say something
                    failed = True
                    print("%-12s %3d failed: %s" % (text, run, error), flush=True)
                    continue
                print("%-12s %3d %8d %8.3f %8.2f %7.2f %11.2f %10.2f %5d %7d %9d" % ((text, run) + result),
                      flush=True)
    finally:
        server.terminate()
        server.wait()
        if not failed:
            shutil.rmtree(parent, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
