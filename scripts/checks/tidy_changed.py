#!/usr/bin/env python3
"""clang-tidy (the root .clang-tidy) on the lines of our own sources changed since the baseline
commit in scripts/checks/tidy_baseline, uncommitted changes included.

Only changed sources are parsed, and a finding counts only on a changed line, so old code is
left alone until it is touched and the check stays quick. The compile commands come from a
configure-only CMake tree for clang (no unity files, no GCC precompiled headers) in BUILD_DIR.
Exits 1 when clang-tidy reports anything.

usage: tidy_changed.py [--build-dir DIR] [--jobs N] [--base COMMIT]
"""

import argparse
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUR_FOLDERS = ("app", "ui", "faceswap", "platform", "parallel", "LandmarkDetector",
               "ZazuDIDetect", "overlay", "tools")
SOURCE = re.compile(r"\.(cpp|c|h|hpp)$")


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout


def baseline(given):
    if given:
        return given
    with open(os.path.join(ROOT, "scripts/checks/tidy_baseline")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                return line
    sys.exit("tidy: no baseline commit in scripts/checks/tidy_baseline")


def have_commit(commit):
    return subprocess.run(["git", "cat-file", "-e", commit + "^{commit}"], cwd=ROOT,
                          capture_output=True).returncode == 0


def changed_lines(base):
    """{path: [[first, last], ...]} of added or changed lines in our own sources."""
    diff = git("diff", "-U0", "--no-color", "--diff-filter=AMR", base, "--",
               *[f + "/" for f in OUR_FOLDERS])
    ranges, path = {}, None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            name = line[4:]
            path = name[2:] if name.startswith("b/") and SOURCE.search(name) else None
        elif line.startswith("@@") and path:
            match = re.search(r"\+(\d+)(?:,(\d+))?", line)
            first, count = int(match.group(1)), int(match.group(2) or 1)
            if count:
                ranges.setdefault(path, []).append([first, first + count - 1])
    return ranges


def configure(build_dir):
    # Configured every time (quick once the folder exists), so that new sources have commands.
    print(f"tidy: configuring {build_dir} for its compile commands", flush=True)
    run = subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                          "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++",
                          "-DCMAKE_UNITY_BUILD=OFF", "-DFACESWAP_PCH=OFF",
                          "-DFACESWAP_TEST_PCH=OFF", "-DFACESWAP_BENCH=OFF"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("tidy: cmake could not configure " + build_dir + "\n" + run.stdout + run.stderr)


def units_for(ranges, build_dir):
    """The sources to parse: each changed .cpp, and for a changed header the source beside it."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        known = {os.path.relpath(entry["file"], ROOT) for entry in json.load(f)}
    units = set()
    for path in ranges:
        if path.endswith((".cpp", ".c")):
            units.add(path)
        else:
            stem = os.path.splitext(path)[0]
            units.update(s for s in (stem + ".cpp", stem + ".c") if s in known)
    for unit in sorted(units - known):
        print(f"tidy: no compile command for {unit}; not checked", flush=True)
    return sorted(units & known)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-tidy"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--base")
    args = parser.parse_args()

    base = baseline(args.base)
    if not have_commit(base) and git("rev-parse", "--is-shallow-repository").strip() == "true":
        subprocess.run(["git", "fetch", "--quiet", "--unshallow"], cwd=ROOT)
    if not have_commit(base):
        sys.exit(f"tidy: the baseline commit {base} is not in this clone; fetch its history")

    ranges = changed_lines(base)
    if not ranges:
        print("tidy: no changed sources")
        return 0
    configure(args.build_dir)
    units = units_for(ranges, args.build_dir)
    line_filter = json.dumps([{"name": os.path.join(ROOT, p), "lines": r}
                              for p, r in sorted(ranges.items())])
    header_filter = "^" + re.escape(ROOT) + "/(" + "|".join(OUR_FOLDERS) + ")/"

    def tidy(unit):
        run = subprocess.run(["clang-tidy", "-p", args.build_dir, "-quiet",
                              "-line-filter=" + line_filter, "-header-filter=" + header_filter,
                              os.path.join(ROOT, unit)], capture_output=True, text=True)
        # Without a finding clang-tidy still prints how many warnings it suppressed.
        report = "\n".join(l for l in run.stdout.splitlines() if l.strip())
        return unit, run.returncode, report

    print(f"tidy: {len(units)} changed sources since {base[:12]}", flush=True)
    failed = False
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for unit, code, report in pool.map(tidy, units):
            if code != 0 or report:
                failed = True
                print(f"tidy: {unit}\n{report}", flush=True)
    if failed:
        print("tidy: findings on changed lines (see .clang-tidy)")
        return 1
    print("tidy: no findings on changed lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
