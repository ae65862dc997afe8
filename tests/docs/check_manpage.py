#!/usr/bin/env python3
"""The manual page against the program's own help: every option that
`talvoren --help` (or `talvoren make-deck --help`) lists is described in the
page's OPTIONS (or its "Options of make-deck"), once, every option described
there is one the program has, and where the help gives a default the page's
entry says "Default: " with the same words.

    check_manpage.py TALVOREN MANPAGE"""
import re
import subprocess
import sys

MACRO_JOINED = {"BR", "RB", "BI", "IB", "IR", "RI"}
MACRO_SPACED = {"B", "I", "SM", "SB"}


def roff_args(text):
    """The arguments of a macro line: words, or quoted groups."""
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', text)]


def roff_text(line):
    """The words one line of roff shows, without fonts and escapes."""
    m = re.match(r"^\.(\w+)\s*(.*)$", line)
    if m:
        name, rest = m.groups()
        if name in MACRO_JOINED:
            line = "".join(roff_args(rest))
        elif name in MACRO_SPACED:
            line = " ".join(roff_args(rest))
        else:
            return ""
    line = re.sub(r"\\f[BIRP]|\\f\(..|\\&|\\c", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")
    return line.replace('""', '"')


def man_options(path):
    """{section: {option name: entry text}} of the page's option lists."""
    sections = {}
    twice = []
    section = None
    entry = None
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith((".SH", ".SS")):
            title = " ".join(roff_args(line[3:])).lower().replace("\\-", "-")
            section = {"options": "talvoren", "options of make-deck": "make-deck"}.get(title)
            if section:
                sections.setdefault(section, {})
            entry = None
        elif section and line.startswith(".TP") and i + 1 < len(lines):
            i += 1
            tag = roff_text(lines[i])
            names = re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", tag)
            entry = []
            for n in names:
                if n in sections[section]:
                    twice.append(f"{section}: {n} has more than one entry")
                sections[section][n] = entry
        elif section and entry is not None:
            entry.append(roff_text(line))
        i += 1
    return {s: {n: " ".join(" ".join(e).split()) for n, e in opts.items()} for s, opts in sections.items()}, twice


def help_options(text):
    """{option name: default or None} of the Options list of a --help."""
    out = {}
    lines = text.splitlines()
    try:
        start = lines.index("Options:") + 1
    except ValueError:
        sys.exit("no Options: in the help")
    current = []
    for line in lines[start:]:
        if not line.strip() or not line.startswith(" "):
            break
        m = re.match(r"^  (-[\w-]+(?:,-[\w-]+)*)(.*)$", line)
        if m:
            current = m.group(1).split(",")
            default = re.search(r"[A-Z}]=(\S+)", m.group(2))
            for n in current:
                out[n] = default.group(1) if default else None
        text_default = re.search(r"(?:Default: |\(default: )([^()]*?)(?: \(|\)|$)", line)
        if text_default and current:
            for n in current:
                out[n] = text_default.group(1)
    return out


def norm(s):
    return " ".join(s.lower().split()).rstrip(".")


def main():
    program, page = sys.argv[1], sys.argv[2]
    man, twice = man_options(page)
    faults = list(twice)
    for section, args in [("talvoren", ["--help"]), ("make-deck", ["make-deck", "--help"])]:
        helped = help_options(subprocess.run([program, *args], capture_output=True, text=True, check=True).stdout)
        described = man.get(section, {})
        for name in sorted(set(helped) - set(described)):
            faults.append(f"{section}: {name} is in --help but not in the manual page")
        for name in sorted(set(described) - set(helped)):
            faults.append(f"{section}: {name} is in the manual page but not in --help")
        for name, default in sorted(helped.items()):
            if default is not None and name in described and "default: " + norm(default) not in norm(described[name]):
                faults.append(f'{section}: the entry of {name} does not say "Default: {default}"')
    for f in faults:
        print(f)
    if not man.get("talvoren") or not man.get("make-deck"):
        faults.append("the manual page has no option lists")
        print(faults[-1])
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
