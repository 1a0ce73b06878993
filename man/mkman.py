#!/usr/bin/env python3
"""Builds the suite's man pages (and the mount programs' --help texts) from
one source, man/pages.txt.

    mkman.py pages.txt --out DIR [--header FILE] [--prefix /usr] [--date YYYY-MM-DD] [--version V]

The source is a list of blocks:

    @shared NAME           sections that several programs take in
    @program NAME          one page; its lines:
        summary: TEXT      the NAME line ("prog - TEXT")
        usage: TEXT        the synopsis, exactly as the program prints it
        see: DOC ...       docs (file names in the doc folder) for SEE ALSO
        take: SHARED ...   shared blocks whose sections follow the program's own
        help               this program's summary also goes into --header
    == SECTION             a section of the block (DESCRIPTION, KEYS, ...)

Inside a section a blank line separates paragraphs, and a line
"- TERM :: TEXT" is an item of a list. `code` is set in bold.
"""

import argparse
import gzip
import io
import re
import sys
from pathlib import Path

ORDER = ["DESCRIPTION", "OPTIONS", "KEYS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"]


class Block:
    def __init__(self, kind, name, where):
        self.kind, self.name, self.where = kind, name, where
        self.fields = {}
        self.sections = {}  # name -> list of lines
        self.help = False


def parse(path, prefix="/usr"):
    blocks, cur, section = [], None, None
    text = Path(path).read_text(encoding="utf-8").replace("@PREFIX@", prefix.rstrip("/") or "/")
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip()
        where = f"{path}:{n}"
        if line.startswith("#") and cur is None:
            continue
        m = re.match(r"^@(shared|program)\s+(\S+)$", line)
        if m:
            cur, section = Block(m.group(1), m.group(2), where), None
            blocks.append(cur)
            continue
        if cur is None:
            if line:
                sys.exit(f"{where}: text outside a block")
            continue
        m = re.match(r"^==\s+(.+)$", line)
        if m:
            section = m.group(1).strip()
            cur.sections.setdefault(section, [])
            continue
        if section is None:
            if not line:
                continue
            if line == "help":
                cur.help = True
                continue
            m = re.match(r"^(summary|usage|see|take):\s*(.*)$", line)
            if not m:
                sys.exit(f"{where}: expected summary:, usage:, see:, take:, help or a section")
            cur.fields[m.group(1)] = m.group(2)
            continue
        cur.sections[section].append(line)
    shared = {b.name: b for b in blocks if b.kind == "shared"}
    programs = [b for b in blocks if b.kind == "program"]
    for p in programs:
        for f in ("summary", "usage"):
            if f not in p.fields:
                sys.exit(f"{p.where}: program {p.name} has no {f}:")
        for s in p.fields.get("take", "").split():
            if s not in shared:
                sys.exit(f"{p.where}: no shared block {s}")
    return shared, programs


def sections_of(p, shared):
    """The program's sections with the shared ones appended, in man order."""
    merged = {k: list(v) for k, v in p.sections.items()}
    for s in p.fields.get("take", "").split():
        for k, v in shared[s].sections.items():
            if k in merged and merged[k]:
                merged[k] += [""] + v
            else:
                merged[k] = list(v)
    names = [s for s in ORDER if s in merged] + [s for s in merged if s not in ORDER]
    return [(s, merged[s]) for s in names]


def paragraphs(lines):
    """[("p", text)] or [("item", term, text)], joined across line breaks."""
    out, buf = [], None
    for line in lines + [""]:
        if not line.strip():
            if buf:
                out.append(buf)
            buf = None
            continue
        m = re.match(r"^- (.+?) :: (.*)$", line)
        if m:
            if buf:
                out.append(buf)
            buf = ["item", m.group(1), m.group(2)]
        elif buf is None:
            buf = ["p", line.strip()]
        else:
            buf[-1] += " " + line.strip()
    return out


def roff_text(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]+)`", r"\\fB\1\\fR", text)
    return text


def roff_line(text):
    t = roff_text(text)
    return "\\&" + t if t[:1] in ".'" else t


def man_page(p, shared, date, version, docdir):
    name = p.name
    out = io.StringIO()
    w = out.write
    w(f'.TH "{name.upper()}" 1 "{date}" "skysuite {version}" "Skyward imaging suite"\n')
    w(".SH NAME\n")
    w(f"{roff_text(name)} \\- {roff_text(p.fields['summary'])}\n")
    w(".SH SYNOPSIS\n")
    words = p.fields["usage"].split()
    w(f".B {roff_text(words[0])}\n")
    if len(words) > 1:
        w(".I " + " ".join(roff_text(x) for x in words[1:]) + "\n")
    for section, lines in sections_of(p, shared):
        w(f".SH {section}\n")
        for para in paragraphs(lines):
            if para[0] == "p":
                w(".PP\n" + roff_line(para[1]) + "\n")
            else:
                w(".TP\n" + roff_line(para[1]) + "\n" + roff_line(para[2]) + "\n")
    see = p.fields.get("see", "").split()
    if see:
        w(".SH SEE ALSO\n")
        w(", ".join(roff_text(f"{docdir}/{d}") for d in see) + "\n")
    return out.getvalue()


def help_text(p, shared):
    """The --help summary: usage, what the program does, its lists."""
    lines = ["usage: " + p.fields["usage"], "", p.name + ": " + p.fields["summary"] + "."]
    for section, body in sections_of(p, shared):
        if section in ("DESCRIPTION", "EXAMPLES"):
            continue
        lines += ["", section.capitalize() + ":"]
        for para in paragraphs(body):
            plain = re.sub(r"`([^`]+)`", r"\1", para[-1])
            if para[0] == "p":
                lines.append("  " + plain)
            else:
                term = re.sub(r"`([^`]+)`", r"\1", para[1])
                lines.append(f"  {term}: {plain}")
    lines += ["", f"More in man {p.name}."]
    return "\n".join(lines) + "\n"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", '\\n"\n    "') + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("--out", required=True, help="folder for the NAME.1.gz pages")
    ap.add_argument("--header", help="C++ header with the --help texts")
    ap.add_argument("--date", default="2026-12-01")
    ap.add_argument("--version", default="1.1.0")
    ap.add_argument("--prefix", default="/usr", help="where the suite is installed (@PREFIX@ in the text)")
    ap.add_argument("--list", action="store_true", help="print the program names and usage lines")
    a = ap.parse_args()
    shared, programs = parse(a.source, a.prefix)
    if a.list:
        for p in programs:
            print(p.name + "\t" + p.fields["usage"])
        return
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    for p in programs:
        docdir = a.prefix.rstrip("/") + "/share/doc/skysuite"
        data = man_page(p, shared, a.date, a.version, docdir).encode()
        buf = io.BytesIO()
        # mtime 0 and no file name: the same source gives the same bytes
        with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
            gz.write(data)
        target = out / f"{p.name}.1.gz"
        if not target.exists() or target.read_bytes() != buf.getvalue():
            target.write_bytes(buf.getvalue())
    if a.header:
        body = ["// Generated by man/mkman.py from man/pages.txt: edit that file.", "#pragma once", "",
                "#include <cstring>", "", "inline const char *program_help(const char *name) {"]
        for p in programs:
            if p.help:
                body.append(f'    if (std::strcmp(name, "{p.name}") == 0)\n        return {c_string(help_text(p, shared))};')
        body += ["    return nullptr;", "}", ""]
        text = "\n".join(body)
        h = Path(a.header)
        h.parent.mkdir(parents=True, exist_ok=True)
        if not h.exists() or h.read_text() != text:
            h.write_text(text)


if __name__ == "__main__":
    main()
