#!/usr/bin/env python3
"""The HUD as a person sees it: the real HUD window under a window manager and a compositor.

Run inside tests/system/shell/x_session.sh. Starts openbox and xcompmgr over a plain grey desktop,
then drives the HUD window of hud_driver (the program's own pages, controller and window options)
and reads the pixels of frames grabbed from the screen:
  - the translucent panel is the same colour everywhere over the same grey, however often its rows
    were painted again (a window not cleared before a paint darkens the rows painted most);
  - a card shown right after Esc shows nothing of the card before it, in any frame;
  - an error whose title takes three lines grows the panel upwards, keeping its bottom gap.
The frames land in --shots.
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import zlib

SCREEN = (1280, 800)
GREY = 128
# The panel's rgba(34, 22, 14, 0.92) over the grey desktop.
PANEL = tuple(round(c * 0.92 + GREY * 0.08) for c in (34, 22, 14))
SMALL = (440, 96)
CARD = (560, 300)
BOTTOM_GAP = 110


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def place(size):
    w, h = size
    return ((SCREEN[0] - w) // 2, SCREEN[1] - h - BOTTOM_GAP)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, as gdk-pixbuf writes them."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and interlace == 0, f"{path}: unexpected format")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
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
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def bright(rows, box):
    """Pixels in box (x0, y0, x1, y1) as light as the panel's text colour."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for p in rows[y][x0:x1] if min(p) > 200)


def near(p, q, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))


def hex_of(text):
    return text.encode("utf-8").hex() or "-"


class Driver:
    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        check(line == "ready", f"driver said {line!r}")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        check(answer == "ok", f"{line}: {answer!r}")

    def show(self, mode, text="", note=""):
        self.ask(f"show {mode} {hex_of(text)} {hex_of(note)}")

    def grab(self, folder, count, every, size_and_place):
        (w, h), (x, y) = size_and_place
        os.makedirs(folder, exist_ok=True)
        self.ask(f"grab {folder} {count} {every} {x} {y} {w} {h}")
        return [os.path.join(folder, f"frame-{i:03d}.png") for i in range(count)]

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def visible_hud():
    """Width, height, x, y of the visible HUD window, or None."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kivo$"],
                         capture_output=True, text=True).stdout.split()
    if len(ids) != 1:
        return None
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]],
                         capture_output=True, text=True).stdout
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["WIDTH"]), int(v["HEIGHT"]), int(v["X"]), int(v["Y"])


def case_first_error(hud, shots):
    """An error as the very first message, before the window was ever shown, has its usual size."""
    hud.show("error", "Không chèn được chữ", "Thử chế độ dán trong Cài đặt")
    time.sleep(0.8)
    geometry = visible_hud()
    check(geometry == (*SMALL, *place(SMALL)), f"the first error's panel: {geometry}")
    hud.grab(os.path.join(shots, "first-error"), 1, 10, (SMALL, place(SMALL)))
    hud.ask("hide")


def case_clear_paint(hud, shots):
    """Rows painted again and again keep the colour of the rows painted once."""
    words = "xin chào các bạn hôm nay trời đẹp".split()
    for n in range(1, len(words) + 1):
        hud.show("listening", " ".join(words[:n]), "Đang nghe…")
        for level in (0.2, 0.8, 0.4, 0.0):
            hud.ask(f"level {level}")
        time.sleep(0.06)
    hud.show("listening", "xin chào", "Đang nghe…")
    time.sleep(0.8)
    (frame,) = hud.grab(os.path.join(shots, "listening-repainted"), 1, 10, (SMALL, place(SMALL)))
    _, _, rows = read_png(frame)
    # Blank spots of the top row (right of the note), of the text row (right of the words), of the
    # empty second text line and of the bottom padding.
    spots = {"top row": (330, 20), "text row": (330, 44), "second line": (330, 62),
             "bottom": (220, 88)}
    colours = {name: rows[y][x] for name, (x, y) in spots.items()}
    for name, colour in colours.items():
        check(near(colour, PANEL), f"{name}: {colour}, the panel elsewhere {PANEL} ({colours})")
    # A long dictation, for the eye: its newest words, cut at the top.
    long_text = " ".join(f"câu {i} của một lần nói dài" for i in range(1, 9))
    hud.show("listening", long_text, "Đang nghe…")
    time.sleep(0.5)
    hud.grab(os.path.join(shots, "listening-long"), 1, 10, (SMALL, place(SMALL)))


def case_card_after_esc(hud, shots):
    """A card shown right after Esc shows nothing of the cancelled card, not even for a frame."""
    old = "\n".join(f"Bản dịch cũ, dòng {i} của thẻ trước" for i in range(1, 13))
    note = "Dịch sang Tiếng Việt · đang dịch…"
    hud.show("card", old, note)
    time.sleep(0.8)
    text_area = (16, 44, CARD[0] - 16, CARD[1] - 12)
    (before,) = hud.grab(os.path.join(shots, "card-before-esc"), 1, 10, (CARD, place(CARD)))
    shown = bright(read_png(before)[2], text_area)
    check(shown > 500, f"the first card's text is not on screen ({shown} light pixels)")

    hud.ask("hide")
    time.sleep(0.15)  # a double tap of Left Ctrl after the Esc
    hud.show("card", "", note)
    frames = hud.grab(os.path.join(shots, "card-after-esc"), 30, 20, (CARD, place(CARD)))
    for i, frame in enumerate(frames):
        _, _, rows = read_png(frame)
        ghost = bright(rows, text_area)
        check(ghost == 0, f"frame {i} ({i * 20} ms after the show) shows {ghost} light pixels of "
                          f"the cancelled card")
    # The new card itself comes within a moment, even on a busy machine.
    deadline = time.monotonic() + 2
    while True:
        _, _, rows = read_png(frames[-1])
        if near(rows[150][280], PANEL) or time.monotonic() > deadline:
            break
        frames = hud.grab(os.path.join(shots, "card-after-esc-late"), 1, 10, (CARD, place(CARD)))
        check(bright(read_png(frames[-1])[2], text_area) == 0, "the cancelled card came back")
    check(near(rows[150][280], PANEL), f"the new card is not on screen: {rows[150][280]}")


def case_error_grows(hud, shots):
    """An error with a long note and a three-line title grows upwards and keeps its bottom gap."""
    note = "Chưa đăng nhập Grok (voice.localhost): mở Cài đặt từ khay hệ thống"
    hud.show("error", "Không dịch được", note)
    time.sleep(0.6)
    geometry = visible_hud()
    check(geometry == (*SMALL, *place(SMALL)), f"one-line error: {geometry}")
    hud.grab(os.path.join(shots, "error-long-note"), 1, 10, (SMALL, place(SMALL)))

    hud.show("error", "Không dịch được\nvì một lý do khá dài\nvà thêm một dòng nữa", note)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        geometry = visible_hud()
        if geometry and geometry[1] > SMALL[1]:
            break
        time.sleep(0.05)
    check(geometry and geometry[1] > SMALL[1] + 20, f"the error did not grow: {geometry}")
    width, height, x, y = geometry
    check((width, x) == (SMALL[0], place(SMALL)[0]) and y + height == SCREEN[1] - BOTTOM_GAP,
          f"grown error misplaced: {geometry}")
    time.sleep(0.3)
    (frame,) = hud.grab(os.path.join(shots, "error-three-lines"), 1, 10, ((width, height), (x, y)))
    _, _, rows = read_png(frame)
    # The third line of the title is drawn inside the panel, above its bottom padding.
    check(bright(rows, (16, height - 34, width - 16, height - 12)) > 30, "the last title line is cut")
    # A newer message of another mode takes its own size again.
    hud.show("listening", "", "Đang nghe…")
    time.sleep(0.3)
    check(visible_hud() == (*SMALL, *place(SMALL)), f"after the error: {visible_hud()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    started = []
    hud = None
    try:
        subprocess.run(["hsetroot", "-solid", "#%02x%02x%02x" % (GREY, GREY, GREY)], check=True,
                       stdout=subprocess.DEVNULL)
        for command in (["openbox"], ["xcompmgr"]):
            started.append(subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        time.sleep(1)
        hud = Driver(args.driver)
        failures = 0
        for case in (case_first_error, case_clear_paint, case_card_after_esc, case_error_grows):
            try:
                case(hud, args.shots)
                print(f"ok: {case.__name__}")
            except Failure as e:
                failures += 1
                print(f"FAILED: {case.__name__}: {e}")
            hud.ask("hide")
        return 1 if failures else 0
    finally:
        if hud:
            hud.stop()
        for p in reversed(started):
            p.terminate()
            p.wait()


if __name__ == "__main__":
    sys.exit(main())
