#!/usr/bin/env python3
"""Fails when a test that CTest skipped is not one that .ci/allowed-skips lets be skipped.

usage: check-skips.py BUILD JUNIT_XML

BUILD is native, asan or windows; JUNIT_XML what `ctest --output-junit` wrote. Every skip is
listed with its reason; a test of a converter this processor lacks is let be skipped, and the
widths it lacks are named."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The converters of the sender's lines, and the processor flag each needs.
WIDTHS = {"ssse3": "ssse3", "avx2": "avx2", "avx512vbmi": "avx512vbmi"}


def allowed_patterns(build):
    patterns = []
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "allowed-skips")
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            where, pattern, _why = line.split(None, 2)
            if where == build:
                patterns.append(re.compile(pattern))
    return patterns


def processor_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def width_of(name):
    for width in WIDTHS:
        if name.endswith("." + width) or name.endswith("/" + width):
            return width
    return None


def reason(case):
    out = case.find("system-out")
    lines = [l.strip() for l in ((out.text or "") if out is not None else "").splitlines()]
    lines = [l for l in lines if l]
    for k, line in enumerate(lines):
        if line.endswith(": Skipped") and k + 1 < len(lines):
            return lines[k + 1]
    return lines[-1] if lines else "(nothing printed)"


def main():
    build, junit = sys.argv[1:]
    patterns = allowed_patterns(build)
    flags = processor_flags()
    lacked, refused, allowed = {}, [], 0
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        name = case.get("name")
        width = width_of(name)
        if width is not None and WIDTHS[width] not in flags:
            lacked[width] = lacked.get(width, 0) + 1
        elif any(p.fullmatch(name) for p in patterns):
            allowed += 1
            print(f"skipped, as .ci/allowed-skips allows: {name}: {reason(case)}")
        else:
            refused.append(f"{name}: {reason(case)}")
    for width, count in sorted(lacked.items()):
        print(f"skipped: {count} tests of the {width} converter, which this processor lacks")
    for line in refused:
        print(f"skipped, which CI does not allow: {line}")
    print(f"{build}: {allowed + sum(lacked.values())} tests skipped as allowed, "
          f"{len(refused)} not allowed")
    sys.exit(1 if refused else 0)


if __name__ == "__main__":
    main()
