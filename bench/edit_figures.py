"""kestrum-edit's figures for bench/run-bench: the editor runs in a pseudo
terminal of 80x24, as in a terminal emulator, and is timed from outside: from
the moment a key is written to the terminal to the moment the editor has
written the screen's update, and from its start to its first screen.
"""
import curses
import os
import pty
import select
import signal
import statistics
import struct
import fcntl
import termios
import time

TERM = "xterm-256color"
COLUMNS, LINES = 80, 24
KEYSTROKE_FRAMES = 1000
KEYSTROKES = 400
OPEN_FRAMES = 100000
OPEN_RUNS = 3
UNDO_CHANGES = 10000
UNDOS = 100
QUIET = 0.004  # seconds without output that end a screen's update


def row_text(frame, row, width=77):
    return "".join(chr(33 + (frame * 7 + row * 5 + c * 3) % 94) for c in range(width))


def write_show(path, frames):
    with open(path, "w") as out:
        for f in range(frames):
            out.write("%d\n%s\n" % (2 + f % 10, "\n".join(row_text(f, r) for r in range(13))))


class Editor:
    """kestrum-edit in a pseudo terminal of its own."""

    def __init__(self, program, frames_path):
        pid, fd = pty.fork()
        if pid == 0:
            env = dict(os.environ, TERM=TERM, LANG="C.UTF-8", LC_ALL="C.UTF-8")
            os.execve(program, [program, frames_path], env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        # Writes never wait: a full terminal is read from until it takes more.
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.pid, self.fd = pid, fd
        self.started = time.monotonic()
        self.seen = b""

    def read_for(self, seconds):
        """Reads what comes within the time; returns when the last byte came."""
        last = None
        until = time.monotonic() + seconds
        while True:
            left = max(0.0, until - time.monotonic())
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return last
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                return last
            if not data:
                return last
            last = time.monotonic()
            self.seen = (self.seen + data)[-8192:]

    def wait_for(self, text, timeout=60):
        until = time.monotonic() + timeout
        while text.encode() not in self.seen:
            if time.monotonic() > until:
                raise RuntimeError("kestrum-edit never showed %r" % text)
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                try:
                    self.seen = (self.seen + os.read(self.fd, 65536))[-8192:]
                except BlockingIOError:
                    pass
        return time.monotonic()

    def settle(self):
        while self.read_for(0.2) is not None:
            pass

    def send(self, data):
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                self.read_for(0.01)

    def key_to_screen(self, key):
        """Seconds from writing the key to the end of the screen's update."""
        self.send(key)
        sent = time.monotonic()
        ready, _, _ = select.select([self.fd], [], [], 1)
        if not ready:
            return None
        last = self.read_for(0)  # what is there now
        while True:
            more = self.read_for(QUIET)
            if more is None:
                break
            last = more
        return (last or time.monotonic()) - sent

    def peak_memory_kb(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def key_sequences():
    curses.setupterm(TERM)
    name = {"right": "kcuf1", "left": "kcub1", "down": "kcud1", "up": "kcuu1",
            "next": "knp", "previous": "kpp"}
    return {k: curses.tigetstr(v) for k, v in name.items()}


def percentiles(values_ms):
    ordered = sorted(values_ms)
    return {"p50": statistics.median(ordered),
            "p95": ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))],
            "max": ordered[-1], "count": len(ordered)}


def keystrokes(program, work, keys):
    path = os.path.join(work, "keystrokes.txt")
    write_show(path, KEYSTROKE_FRAMES)
    editor = Editor(program, path)
    editor.wait_for("frame 1/%d" % KEYSTROKE_FRAMES)
    editor.settle()
    # Each round comes back to its cell, one frame further on.
    cycle = [b"x", keys["left"], keys["next"], b"y", keys["left"], keys["down"],
             keys["previous"], keys["up"], keys["next"]]
    times = []
    for i in range(KEYSTROKES):
        took = editor.key_to_screen(cycle[i % len(cycle)])
        if took is not None:
            times.append(took * 1000)
    editor.stop()
    return percentiles(times)


def opening(program, work):
    path = os.path.join(work, "open.txt")
    write_show(path, OPEN_FRAMES)
    size = os.path.getsize(path)
    runs = []
    # A first run that is not counted: the file's pages as the page cache has
    # them after a first reading, for every run alike.
    for run in range(OPEN_RUNS + 1):
        editor = Editor(program, path)
        shown = editor.wait_for("frame 1/%d" % OPEN_FRAMES, timeout=120)
        if run > 0:
            runs.append({"seconds": shown - editor.started,
                         "peak_kb": editor.peak_memory_kb()})
        editor.stop()
    os.remove(path)
    return {"file_bytes": size, "runs": runs}


def undo_after_changes(program, work, keys):
    path = os.path.join(work, "undo.txt")
    write_show(path, KEYSTROKE_FRAMES)
    editor = Editor(program, path)
    editor.wait_for("frame 1/%d" % KEYSTROKE_FRAMES)
    editor.settle()
    # Each character typed over the last one, the cursor moved back between:
    # every one a change of its own.
    # The screen is read as it comes, so that neither side waits on the other.
    for i in range(UNDO_CHANGES):
        editor.send((b"a" if i % 2 else b"b") + keys["left"])
        editor.read_for(0)
    editor.settle()
    undo = b"\033u"
    times = []
    for _ in range(UNDOS):
        took = editor.key_to_screen(undo)
        if took is not None:
            times.append(took * 1000)
    peak = editor.peak_memory_kb()
    editor.stop()
    result = percentiles(times)
    result["peak_kb"] = peak
    return result


def measure(build, work):
    program = os.path.join(build, "tools", "kestrum-edit")
    keys = key_sequences()
    load = os.getloadavg()[0]
    return {"keystrokes": keystrokes(program, work, keys),
            "open": opening(program, work),
            "undo": undo_after_changes(program, work, keys),
            "load": [load, os.getloadavg()[0]]}


def report(figures):
    """The report's section, as lines of Markdown."""
    k, o, u = figures["keystrokes"], figures["open"], figures["undo"]
    size_mb = o["file_bytes"] / 1e6
    seconds = [r["seconds"] for r in o["runs"]]
    peaks = [r["peak_kb"] / 1024.0 for r in o["runs"]]
    limit_mb = 2 * o["file_bytes"] / (1024.0 * 1024.0) + 30

    def verdict(ok):
        return "met" if ok else "**not met**"

    lines = [
        "## kestrum-edit",
        "",
        "The real editor in a pseudo terminal of %dx%d (TERM=%s), timed from outside: from "
        "writing a key to the terminal to the last byte of the screen's update (the update "
        "ends when %d ms pass without output). Load average (1 min) at the start and the "
        "end of this part: %.1f and %.1f, on a machine shared with other work."
        % (COLUMNS, LINES, TERM, QUIET * 1000, figures.get("load", [0, 0])[0],
           figures.get("load", [0, 0])[1]),
        "",
        "| what | figure | target | |",
        "|---|---|---|---|",
        "| keystroke to screen, %d-frame show, %d keys (typing, arrows, PgDn/PgUp) | "
        "p50 %.2f ms, p95 %.2f ms, max %.2f ms | p95 ≤ 5 ms | %s |"
        % (KEYSTROKE_FRAMES, k["count"], k["p50"], k["p95"], k["max"], verdict(k["p95"] <= 5)),
        "| opening a %d-frame file (%.1f MB) to its first screen, %d runs | %.2f s (%.2f to "
        "%.2f) | ≤ 2 s | %s |"
        % (OPEN_FRAMES, size_mb, len(seconds), statistics.median(seconds), min(seconds),
           max(seconds), verdict(statistics.median(seconds) <= 2)),
        "| its peak memory (VmHWM) | %.0f MB (%.0f to %.0f) | ≤ 2 × file + 30 MB = %.0f MB "
        "| %s |" % (statistics.median(peaks), min(peaks), max(peaks), limit_mb,
                    verdict(max(peaks) <= limit_mb)),
        "| an undo after %d changes, %d undos | p50 %.2f ms, p95 %.2f ms, max %.2f ms | "
        "≤ 5 ms (p95) | %s |" % (UNDO_CHANGES, u["count"], u["p50"], u["p95"], u["max"],
                                  verdict(u["p95"] <= 5)),
        "",
        "The time to the first screen includes reading the file and splitting it into its "
        "frames; the findings of the frames not on the screen are worked out after it, "
        "while the editor waits for keys. The editor that took %d changes had a peak of "
        "%.0f MB: the history keeps, for each change, the frame it replaced."
        % (UNDO_CHANGES, u["peak_kb"] / 1024.0),
        "",
    ]
    return lines


if __name__ == "__main__":
    import json
    import sys
    import tempfile
    folder = tempfile.mkdtemp(prefix="kestrum-edit-bench.")
    print(json.dumps(measure(os.path.abspath(sys.argv[1]), folder), indent=1))
