#!/usr/bin/env python3
"""How CTest judges the tests of the test programs: a failure is a failure whatever the test
printed, and only a skip is a skip.

usage: skip_status_test.py CTEST BUILD_DIR PROBE [EMULATOR...]

The skip properties of the build's GoogleTest cases (those run with --gtest_filter), which must
be one and the same for all, are given to the cases of PROBE (skip_status_probe.cpp) in a CTest
directory of their own; CTest must report each as its result is known."""

import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SKIP_PROPERTIES = ("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION")
EXPECTED = {
    "Probe.Passes": "passed",
    "Probe.IsSkipped": "skipped",
    "Probe.FailsThenIsSkipped": "failed",
    "Probe.PrintsASkipLineAndFails": "failed",
}


def cmake_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def skip_properties(ctest, build):
    listing = json.loads(subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                                        check=True, capture_output=True, text=True).stdout)
    seen = {}
    for test in listing["tests"]:
        if not any(arg.startswith("--gtest_filter=") for arg in test.get("command", [])):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        seen.setdefault(json.dumps({k: properties.get(k) for k in SKIP_PROPERTIES}), test["name"])
    if len(seen) != 1:
        sys.exit("skip status test: the GoogleTest cases differ in their skip properties: "
                 + "; ".join(f"{name}: {key}" for key, name in seen.items()))
    return json.loads(next(iter(seen)))


def main():
    ctest, build, probe, *emulator = sys.argv[1:]
    properties = skip_properties(ctest, build)
    print("skip properties of the GoogleTest cases:", properties)
    with tempfile.TemporaryDirectory(prefix="imgrebuild-skip-status-") as work:
        with open(os.path.join(work, "CTestTestfile.cmake"), "w") as f:
            for name in EXPECTED:
                command = " ".join(cmake_string(a) for a in [*emulator, probe,
                                                              "--gtest_filter=" + name])
                f.write(f"add_test({name} {command})\n")
                values = []
                for key, value in properties.items():
                    if value is None:
                        continue
                    for item in value if isinstance(value, list) else [value]:
                        values.append(f"{key} {cmake_string(str(item))}")
                if values:
                    f.write(f"set_tests_properties({name} PROPERTIES {' '.join(values)})\n")
        junit = os.path.join(work, "results.xml")
        subprocess.run([ctest, "--test-dir", work, "--output-junit", junit],
                       capture_output=True, text=True)
        results = {}
        for case in ElementTree.parse(junit).getroot().iter("testcase"):
            status = case.get("status")
            results[case.get("name")] = {"run": "passed", "fail": "failed",
                                         "notrun": "skipped"}.get(status, status)
    failed = False
    for name, expected in EXPECTED.items():
        got = results.get(name, "not reported")
        print(f"{name}: {got}" + ("" if got == expected else f", not {expected}"))
        failed = failed or got != expected
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
