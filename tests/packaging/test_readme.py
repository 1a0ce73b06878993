"""The README's package list is the one scripts/deps installs."""

import re
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_readme_lists_the_packages_that_deps_installs():
    deps = subprocess.run([ROOT / "scripts" / "deps", "--list"], capture_output=True, text=True,
                          check=True).stdout.split()
    text = (ROOT / "README.md").read_text()
    m = re.search(r"<!-- packages:[^>]*-->\n(.*?)<!-- /packages -->", text, re.S)
    assert m, "no package block in README.md"
    assert m.group(1).split() == deps
