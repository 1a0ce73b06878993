"""Shared fixtures of the end-to-end tests: run the built programs on the
simulated camera, read their output line by line, and drive their windows
with xdotool on the private Xvfb display that scripts/test starts."""

import os
import queue
import re
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("SUITE_BIN", ROOT / "build" / "bin"))


def bin_path(name):
    path = BIN / name
    if not path.exists():
        pytest.fail(f"{path} is not built")
    return str(path)


@pytest.fixture
def make_profile(tmp_path):
    """make_profile(width=64, height=48, scene="flat:300", ...) -> path.
    Keys with dots are given with underscores: fail_start=0x12."""
    counter = [0]

    def make(**keys):
        values = {"width": 64, "height": 48, "fps": 200, "bits": 10, "sensor": "IMX219", "scene": "flat:300"}
        values.update(keys)
        counter[0] += 1
        path = tmp_path / f"cam{counter[0]}.profile"
        lines = []
        for k, v in values.items():
            if v is None:
                continue
            name = k.replace("fail_", "fail.", 1).replace("drop_", "drop.", 1)
            lines.append(f"{name} = {v}")
        path.write_text("\n".join(lines) + "\n")
        return str(path)

    return make


class Program:
    """A running program whose standard output is read line by line.
    Lines may also end in a carriage return (progress lines)."""

    def __init__(self, args, cwd=None, env=None, stdin=subprocess.DEVNULL):
        self.args = [str(a) for a in args]
        full_env = dict(os.environ)
        full_env.setdefault("OMP_WAIT_POLICY", "passive")
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen(
            self.args, cwd=cwd, env=full_env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self.lines = []  # every line seen so far
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.stderr = b""

    def _read(self):
        buf = b""
        while True:
            chunk = self.proc.stdout.read1(65536) if hasattr(self.proc.stdout, "read1") else self.proc.stdout.read(1)
            if not chunk:
                break
            buf += chunk
            while True:
                m = re.search(rb"[\r\n]", buf)
                if not m:
                    break
                line, buf = buf[: m.start()], buf[m.end():]
                self._queue.put(line.decode(errors="replace"))
        if buf:
            self._queue.put(buf.decode(errors="replace"))
        self._queue.put(None)

    def _pump(self, timeout):
        try:
            item = self._queue.get(timeout=timeout)
        except queue.Empty:
            return False
        if item is None:
            self._queue.put(None)
            return None
        self.lines.append(item)
        return True

    def expect(self, pattern, timeout=20, start=None):
        """Waits for a line matching the regex (searched); returns the match.
        Lines seen before (from index start, default: all) count too."""
        rx = re.compile(pattern)
        i = 0 if start is None else start
        deadline = time.time() + timeout
        while True:
            while i < len(self.lines):
                m = rx.search(self.lines[i])
                i += 1
                if m:
                    self.last_index = i
                    return m
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r} within {timeout}s; output:\n" + self.text())
            if self._pump(min(left, 0.5)) is None and i >= len(self.lines):
                raise AssertionError(f"program ended before a line matching {pattern!r}; output:\n" + self.text())

    def mark(self):
        """Index to pass as start= so that only later lines count."""
        self.drain()
        return len(self.lines)

    def drain(self):
        while self._pump(0):
            pass

    def sigint(self):
        self.proc.send_signal(signal.SIGINT)

    def wait(self, timeout=30):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"{self.args[0]} did not end within {timeout}s; output:\n" + self.text())
        self._reader.join(timeout=5)
        self.drain()
        self.stderr = self.proc.stderr.read()
        return code

    def text(self):
        self.drain()
        return "\n".join(self.lines)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def run_program():
    """run_program(args, cwd=...) -> Program; killed at the end of the test."""
    started = []

    def start(args, **kw):
        p = Program(args, **kw)
        started.append(p)
        return p

    yield start
    for p in started:
        p.kill()


def run(args, timeout=60, cwd=None, env=None):
    """Runs a program to its end; returns (exit status as 0..255, stdout text)."""
    full_env = dict(os.environ)
    full_env.setdefault("OMP_WAIT_POLICY", "passive")
    if env:
        full_env.update(env)
    r = subprocess.run([str(a) for a in args], cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace")


# --- windows ---------------------------------------------------------------

def xdo(*args, check=True):
    r = subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True, timeout=20)
    if check and r.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {r.stderr}")
    return r.stdout.strip()


def find_window(name, timeout=20):
    """Window id of the visible window whose title is exactly name."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = xdo("search", "--onlyvisible", "--name", f"^{re.escape(name)}$", check=False)
        if out:
            return out.splitlines()[-1]
        time.sleep(0.1)
    raise AssertionError(f"no window named {name!r}")


def focus(name):
    wid = find_window(name)
    xdo("windowactivate", "--sync", wid, check=False)
    xdo("windowfocus", "--sync", wid)
    return wid


def window_origin(wid):
    """Screen position of the window's picture area (its top-left pixel)."""
    out = xdo("getwindowgeometry", "--shell", wid)
    vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(vals["X"]), int(vals["Y"])


def key(name, window):
    """Focuses the window and sends one key (xdotool key syntax, e.g. ctrl+Left)."""
    focus(window)
    xdo("key", name)


def drag(window, start, end, steps=8):
    """Left-button drag in picture coordinates of a window shown 1:1."""
    wid = focus(window)
    ox, oy = window_origin(wid)
    xdo("mousemove", "--sync", ox + start[0], oy + start[1])
    xdo("mousedown", 1)
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        xdo("mousemove", "--sync", ox + x, oy + y)
        time.sleep(0.02)
    xdo("mouseup", 1)


def screenshot(path):
    """Whole Xvfb screen as a PNG (xwd + ffmpeg), for looking at by hand."""
    xwd = str(path) + ".xwd"
    subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True, timeout=20)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", xwd, str(path)], check=True, timeout=20)
    os.unlink(xwd)
