#!/usr/bin/env python3
"""One version everywhere: the project's version (CMake's project VERSION)
is what the program's --version, the Python module's __version__ (the
library's talvoren::version()), the manual page, the pkg-config file and the
Debian package say, and the newest release of the changelog."""
import argparse
import os
import re
import subprocess
import sys


def main():
    a = argparse.ArgumentParser()
    for name in ["version", "program", "man", "pc", "cpack", "changelog"]:
        a.add_argument("--" + name, required=True)
    a.add_argument("--python-path")
    args = a.parse_args()
    v = args.version
    said = {}
    said["--version"] = subprocess.run([args.program, "--version"], capture_output=True, text=True,
                                       check=True).stdout.strip().removeprefix("talvoren ")
    th = re.search(r'^\.TH .*"talvoren ([^"]*)"', open(args.man, encoding="utf-8").read(), re.M)
    said["manual page"] = th and th.group(1)
    pc = re.search(r"^Version: (.*)$", open(args.pc, encoding="utf-8").read(), re.M)
    said["pkg-config"] = pc and pc.group(1).strip()
    cp = re.search(r'^set\(CPACK_PACKAGE_VERSION "([^"]*)"\)', open(args.cpack, encoding="utf-8").read(), re.M)
    said["Debian package"] = cp and cp.group(1)
    releases = re.findall(r"^## \[(\d[^\]]*)\]", open(args.changelog, encoding="utf-8").read(), re.M)
    said["newest release of the changelog"] = releases[0] if releases else None
    if args.python_path:
        env = dict(os.environ, PYTHONPATH=args.python_path)
        said["Python __version__"] = subprocess.run(
            [sys.executable, "-c", "import talvoren; print(talvoren.__version__)"],
            capture_output=True, text=True, check=True, env=env).stdout.strip()
    faults = [f"{where} says {what!r}, the project is {v}" for where, what in said.items() if what != v]
    if not re.fullmatch(r"\d+\.\d+\.\d+", v):
        faults.append(f"the project's version {v} is not MAJOR.MINOR.PATCH")
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
