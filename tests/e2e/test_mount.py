"""The mount programs run for real on the simulated PWM backend: the jog
consoles on a pseudo-terminal with key presses, the sweeps to their end,
and every program's refusals and GPIO failure."""

import fcntl
import os
import pty
import termios

import pytest

from conftest import bin_path, run

JOG = ["aimpad", "aimpad2"]
SWEEPS = ["equatorial_12h", "equatorial_43s", "sidereal_12h", "sidereal_432s", "sidereal_43s"]

SET_UP_96 = ["wiringPiSetupGpio 0", "pinMode 13 PWM_OUTPUT", "pinMode 18 PWM_OUTPUT",
             "pwmSetMode PWM_MODE_MS", "pwmSetClock 96", "pwmSetRange 4000"]


def trace_lines(path):
    return path.read_text().splitlines() if path.exists() else []


@pytest.fixture
def terminal():
    """A pseudo-terminal in its usual cooked mode: (master, slave)."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ICANON | termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    yield master, slave
    os.close(master)
    os.close(slave)


def jog_session(run_program, terminal, tmp_path, name, args, presses):
    """Starts a console on the terminal, types each key and waits for its
    line; returns (exit status after q, trace lines, slave fd)."""
    master, slave = terminal
    trace = tmp_path / "pwm.trace"
    before = termios.tcgetattr(slave)
    p = run_program([bin_path(name), *args], stdin=slave, env={"PWM_SIM_TRACE": str(trace)})
    for key, line in presses:
        start = p.mark()
        os.write(master, key.encode())
        p.expect(line, start=start)
    os.write(master, b"q")
    status = p.wait()
    after = termios.tcgetattr(slave)
    # Non-canonical mode without echo lasted only for each poll.
    assert after[3] == before[3]
    assert after[3] & termios.ICANON and after[3] & termios.ECHO
    assert not fcntl.fcntl(slave, fcntl.F_GETFL) & os.O_NONBLOCK
    return status, trace_lines(trace), p


def test_aimpad_keys(run_program, terminal, tmp_path):
    status, trace, p = jog_session(run_program, terminal, tmp_path, "aimpad", ["96", "0", "0"], [
        ("L", r"^L\(4c\): ra:-10, dec:0$"),
        ("x", r"^x\(78\): ra:-10, dec:0$"),     # not in the table: nothing changes, pins written again
        ("\r", r"^\(a\): ra:-10, dec:0$"),      # Enter: the key's own line break, then the rest
        ("U", r"^U\(55\): ra:-10, dec:10$"),
    ])
    assert status == 113
    assert p.lines == ["L(4c): ra:-10, dec:0", "x(78): ra:-10, dec:0", "", "(a): ra:-10, dec:0",
                       "U(55): ra:-10, dec:10"]
    assert trace == SET_UP_96 + ["pwmWrite 18 306", "pwmWrite 13 306",
                                 "pwmWrite 18 306", "pwmWrite 13 326",
                                 "pwmWrite 18 306", "pwmWrite 13 326",
                                 "pwmWrite 18 306", "pwmWrite 13 326",
                                 "pwmWrite 18 286", "pwmWrite 13 326"]


def test_aimpad2_float_angles(run_program, terminal, tmp_path):
    status, trace, p = jog_session(run_program, terminal, tmp_path, "aimpad2", ["96", "12.7", "0"], [
        ("r", r"^r\(72\): ra:13, dec:0$"),  # 13.7 shown truncated, driven in full
    ])
    assert status == 113
    assert trace == SET_UP_96 + ["pwmWrite 18 313", "pwmWrite 13 286", "pwmWrite 18 313", "pwmWrite 13 284"]


def test_sweep_to_the_end(tmp_path):
    trace = tmp_path / "pwm.trace"
    status, out = run([bin_path("equatorial_43s"), "96", "80", "0"], env={"PWM_SIM_TRACE": str(trace)})
    assert status == 0
    assert out.splitlines() == [f"ra:{p}, dec:306" for p in range(146, 125, -1)]
    assert trace_lines(trace) == SET_UP_96 + ["pwmWrite 18 306"] + [
        f"pwmWrite 13 {p}" for p in range(146, 125, -1)] + ["pinMode 13 INPUT", "pinMode 18 INPUT"]

    trace.unlink()
    status, out = run([bin_path("sidereal_43s"), "96", "89", "45"], env={"PWM_SIM_TRACE": str(trace)})
    lines = out.splitlines()
    assert status == 0
    assert lines[0] == "ra:128.077774, dec:219.500000"
    assert lines[1] == "ra:128.067780, dec:219.500000"
    assert 126.0 <= float(lines[-1][3:lines[-1].index(",")]) < 126.01
    calls = trace_lines(trace)
    assert calls[:7] == SET_UP_96 + ["pwmWrite 18 219"]
    assert calls[-3:] == ["pwmWrite 13 126", "pinMode 13 INPUT", "pinMode 18 INPUT"]
    assert len(calls) == 7 + len(lines) + 2


@pytest.mark.parametrize("name", JOG + SWEEPS)
@pytest.mark.parametrize("args,begins", [
    ([], "usage: {name} <clock divisor>"),
    (["96", "0"], "usage: {name} <clock divisor>"),
    (["0", "0", "0"], "{name}: clock divisor 0 is not allowed"),
    (["-96", "0", "0"], "{name}: clock divisor -96 is not allowed"),
    (["abc", "0", "0"], "{name}: clock divisor 'abc' is not a whole number"),
    (["60000", "0", "0"], "{name}: clock divisor 60000 is too large"),
])
def test_bad_arguments_touch_no_pin(tmp_path, name, args, begins):
    trace = tmp_path / "pwm.trace"
    status, out = run([bin_path(name), *args], timeout=10, env={"PWM_SIM_TRACE": str(trace)})
    assert status == 2
    assert out.startswith(begins.format(name=name)) and out.endswith("\n") and out.count("\n") == 1
    assert trace_lines(trace) == []


@pytest.mark.parametrize("name", JOG + SWEEPS)
def test_gpio_failure(tmp_path, name):
    trace = tmp_path / "pwm.trace"
    status, out = run([bin_path(name), "96", "0", "0"], timeout=10,
                      env={"PWM_SIM_TRACE": str(trace), "PWM_SIM_FAIL": "1"})
    assert (status, out) == (1, "cannot setup gpio.")
    assert trace_lines(trace) == ["wiringPiSetupGpio -1"]
