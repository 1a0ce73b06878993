"""scripts/deps for a user without root and without sudo: it names what is
missing and prints the one line to run as root, instead of failing on sudo."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def plain_user_env():
    """A PATH with bash and id only, no sudo, and a dpkg-query that reports
    siril and xvfb missing; as nobody when the tests run as root (so in a
    folder that nobody may enter: pytest's own are private)."""
    with tempfile.TemporaryDirectory(prefix="deps-test-") as d:
        yield from _plain_user_env(Path(d))


def _plain_user_env(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("bash", "id"):
        (bin_dir / tool).symlink_to(shutil.which(tool))
    fake = bin_dir / "dpkg-query"
    fake.write_text('#!/bin/sh\ncase "$*" in *siril*|*xvfb*) exit 1;; *) echo "install ok installed";; esac\n')
    fake.chmod(0o755)
    scripts = tmp_path / "scripts"
    shutil.copytree(ROOT / "scripts", scripts)
    os.chmod(tmp_path, 0o755)
    prefix = []
    if os.geteuid() == 0:
        prefix = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"]
    yield prefix, {"PATH": str(bin_dir), "HOME": str(tmp_path)}, scripts


def test_without_root_or_sudo_prints_the_install_line(plain_user_env):
    prefix, env, scripts = plain_user_env
    r = subprocess.run(prefix + [scripts / "deps"], capture_output=True, text=True, env=env, timeout=30)
    assert r.returncode == 1
    assert "sudo: command not found" not in r.stderr
    assert "missing Debian packages (2): xvfb siril" in r.stderr
    lines = [l.strip() for l in r.stderr.splitlines() if "apt-get install" in l]
    assert lines == ["apt-get update && apt-get install --no-install-recommends xvfb siril"]


def test_missing_lists_only_what_is_missing(plain_user_env):
    prefix, env, scripts = plain_user_env
    r = subprocess.run(prefix + [scripts / "deps", "--missing"], capture_output=True, text=True, env=env, timeout=30)
    assert r.returncode == 1
    assert r.stdout.split() == ["xvfb", "siril"]
