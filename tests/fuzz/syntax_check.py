#!/usr/bin/env python3
"""Compiles every source of a build as far as its syntax and types, without making code: each command of
the build's compile_commands.json is run with -fsyntax-only in place of its output. What the compiler
refuses is printed; the exit code is 1 when it refused any source.

    syntax_check.py COMPILE_COMMANDS_JSON JOBS
"""
import json
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def syntax_only(command):
    args = shlex.split(command)
    kept = [args[0], "-fsyntax-only"]
    skip_next = False
    for arg in args[1:]:
        if skip_next:
            skip_next = False
        elif arg == "-o":
            skip_next = True
        elif arg != "-c":
            kept.append(arg)
    return kept


def check(entry):
    run = subprocess.run(syntax_only(entry["command"]), cwd=entry["directory"], capture_output=True, text=True)
    return run.returncode, run.stderr


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    refused = 0
    with ThreadPoolExecutor(int(sys.argv[2])) as pool:
        for code, err in pool.map(check, entries):
            if code != 0:
                refused += 1
                sys.stdout.write(err)
    print(f"{len(entries)} sources compiled, {refused} refused")
    return 1 if refused or not entries else 0


if __name__ == "__main__":
    sys.exit(main())
