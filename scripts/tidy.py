#!/usr/bin/env python3
"""Runs clang-tidy (Debian's, the fuzz build's version) over the native sources of the default
build with the checks in .clang-tidy, and fails on any finding.

A source whose text, included project headers, compile command and checks are unchanged since a
clean pass is not analysed again: clang-tidy takes about a minute a file, and most runs change few.
    scripts/tidy.py [FILE...]      (needs build/compile_commands.json from the default build)
"""
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
build = root / "build"
tidy = "clang-tidy-16"
cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "tolvane-tidy"
# libstdc++ 12 gates std::expected on __cpp_concepts >= 202002; clang 16 has what it needs but
# announces 201907, and clang 16 spells C++23 as c++2b.
extra = ["--extra-arg=-std=c++2b", f"--extra-arg=-include{root / 'scripts/tidy-prelude.h'}"]


def project_headers(entry):
    """The project headers the object was built from, as ninja recorded them."""
    words = entry["command"].split()
    output = words[words.index("-o") + 1]
    listing = subprocess.run(["ninja", "-C", str(build), "-t", "deps", output],
                             capture_output=True, text=True).stdout
    paths = {str((build / line.strip()).resolve()) for line in listing.splitlines()[1:] if line.strip()}
    return sorted(p for p in paths if p.startswith(str(root / "native")))


def key(entry):
    h = hashlib.sha256()
    h.update(subprocess.run([tidy, "--version"], capture_output=True).stdout)
    h.update((root / ".clang-tidy").read_bytes())
    # Paths are hashed relative to the clone, so that a fresh clone finds what another one checked.
    h.update(entry["command"].replace(str(root), "").encode())
    for path in [entry["file"], *project_headers(entry)]:
        h.update(path.replace(str(root), "").encode())
        h.update(Path(path).read_bytes() if Path(path).exists() else b"")
    return h.hexdigest()


def check(entry):
    stamp = cache / key(entry)
    if stamp.exists():
        return entry["file"], 0, ""
    run = subprocess.run([tidy, "-p", str(build), "--quiet", *extra, entry["file"]],
                         capture_output=True, text=True)
    if run.returncode == 0:
        cache.mkdir(parents=True, exist_ok=True)
        stamp.touch()
    return entry["file"], run.returncode, run.stdout + run.stderr


def main():
    entries = json.loads((build / "compile_commands.json").read_text())
    wanted = {str(Path(f).resolve()) for f in sys.argv[1:]}
    entries = [e for e in entries if "/native/src/" in e["file"] and (not wanted or e["file"] in wanted)]
    entries = list({e["file"]: e for e in entries}.values())
    failed = []
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for file, code, out in pool.map(check, entries):
            if code != 0:
                failed.append(file)
                sys.stdout.write(out)
    print(f"clang-tidy: {len(entries) - len(failed)} of {len(entries)} sources clean")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
