"""The man pages and the mount programs' --help come from man/pages.txt:
every installed program has a page whose synopsis is the usage line the
program itself prints, and --help prints the same summary."""

import gzip
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SUITE_BUILD", ROOT / "build"))
BIN = BUILD / "bin"
MKMAN = ROOT / "man" / "mkman.py"
SOURCE = ROOT / "man" / "pages.txt"

MOUNT = ["aimpad", "aimpad2", "equatorial_12h", "equatorial_43s", "sidereal_12h", "sidereal_432s", "sidereal_43s"]


def source_usage():
    out = subprocess.run([sys.executable, MKMAN, SOURCE, "--out", "/nonexistent", "--list"],
                         capture_output=True, text=True, check=True).stdout
    return dict(line.split("\t", 1) for line in out.splitlines())


def printed_usage(name):
    """The usage line a program prints when its arguments are missing."""
    r = subprocess.run([BIN / name], capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
    for line in r.stdout.splitlines():
        m = re.match(r"^[Uu]sage: (?:\S*/)?(\S+)(.*)$", line)  # argv[0] as it was given
        if m:
            return (m.group(1) + m.group(2)).strip()
    pytest.fail(f"{name} printed no usage line: {r.stdout!r}")


def test_every_installed_program_has_a_page_and_nothing_else():
    installed = (BUILD / "installed-programs.txt").read_text().split()
    assert len(installed) > 20
    assert sorted(source_usage()) == sorted(installed)
    pages = sorted(p.name[: -len(".1.gz")] for p in (BUILD / "man" / "man1").glob("*.1.gz"))
    assert pages == sorted(installed)


def test_synopsis_is_what_the_program_prints():
    wrong = {}
    for name, usage in source_usage().items():
        printed = printed_usage(name)
        if printed != usage:
            wrong[name] = (printed, usage)
    assert wrong == {}


@pytest.mark.parametrize("name", ["glance5", "snapBayer", "PileBatch", "aimpad", "sidereal_43s"])
def test_page_renders(name):
    page = BUILD / "man" / "man1" / f"{name}.1.gz"
    roff = gzip.decompress(page.read_bytes()).decode()
    assert roff.startswith(f'.TH "{name.upper()}" 1 ')
    text = subprocess.run(["man", "-l", page], capture_output=True, text=True, check=True,
                          env={**os.environ, "MANWIDTH": "200", "MAN_KEEP_FORMATTING": "0"}).stdout
    text = re.sub(r".\x08", "", text)  # overstrike bold
    for heading in ("NAME", "SYNOPSIS", "EXIT STATUS", "SEE ALSO"):
        assert re.search(rf"^{heading}$", text, re.M), heading
    synopsis = text.split("SYNOPSIS", 1)[1].split("\n\n", 1)[0]
    assert " ".join(synopsis.split()) == source_usage()[name]


@pytest.mark.parametrize("name", MOUNT)
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_mount_help(name, flag, tmp_path):
    trace = tmp_path / "pwm.trace"
    r = subprocess.run([BIN / name, flag], capture_output=True, text=True, timeout=10,
                       env={**os.environ, "PWM_SIM_TRACE": str(trace)})
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert lines[0] == "usage: " + source_usage()[name]
    assert "Exit status:" in lines and f"More in man {name}." in lines
    assert not trace.exists() or trace.read_text() == ""  # no pin is touched


@pytest.mark.parametrize("name", ["aimpad", "sidereal_43s"])
def test_missing_arguments_still_give_the_one_usage_line(name):
    r = subprocess.run([BIN / name, "96"], capture_output=True, text=True, timeout=10)
    assert r.returncode == 2
    assert r.stdout == f"usage: {source_usage()[name]}\n"


@pytest.mark.parametrize("text, error", [
    ("@program a\nsummary: x\n", "has no usage:"),
    ("@program a\nusage: a b\nsummary: x\ntake: nothing\n", "no shared block nothing"),
    ("stray words\n", "text outside a block"),
])
def test_source_errors_name_the_line(tmp_path, text, error):
    src = tmp_path / "pages.txt"
    src.write_text(text)
    r = subprocess.run([sys.executable, MKMAN, src, "--out", tmp_path / "out"], capture_output=True, text=True)
    assert r.returncode != 0
    assert error in r.stderr and str(src) in r.stderr
