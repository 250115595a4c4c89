#!/usr/bin/env python3
"""The Grafana dashboard that the package ships (packaging/imgcover-dashboard.json) against the
metrics imgcover writes: every series an expression or a variable of the dashboard names is one
that imgcover writes, with every label the dashboard selects by or shows. The metrics are those of
a run that writes every series there is: three stations with --vote, lacked packets (the
forecast) and --expect (the checksum).

usage: dashboard_test.py IMGCOVER SOURCE_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

IMGCOVER, SOURCE = sys.argv[1:3]


def fail(message):
    print("imgcover dashboard test: " + message, file=sys.stderr)
    sys.exit(1)


def written_series(scratch):
    """The series imgcover writes, each with the names of its labels."""
    for station in ("north", "south", "east"):
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), os.path.join(scratch, station))
    subprocess.run([IMGCOVER, "--vote", "--expect=crc32:00000000", "--metrics=m.prom",
                    "north", "south", "east"], cwd=scratch, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    series = {}
    with open(os.path.join(scratch, "m.prom")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            m = re.match(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? ", line)
            if not m:
                fail(f"a line of the metrics: {line!r}")
            labels = set(re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="', m.group(2) or ""))
            series.setdefault(m.group(1), set()).update(labels)
    for name in ("imgcover_station_received_packets", "imgcover_forecast_passes",
                 "imgcover_checksum_passed", "imgcover_build_info"):
        if name not in series:
            fail(f"the fixture: imgcover wrote no {name}: {sorted(series)}")
    return series


def texts(node, where="dashboard"):
    """(where, text) of every PromQL expression and query of the dashboard."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("expr", "definition") and isinstance(value, str):
                yield f"{where}.{key}", value
            elif key == "query" and isinstance(value, str) and where.startswith("templating"):
                yield f"{where}.{key}", value
            else:
                yield from texts(value, f"{where}.{key}" if where != "dashboard" else key)
    elif isinstance(node, list):
        for k, value in enumerate(node):
            yield from texts(value, f"{where}[{k}]")


def main():
    with open(os.path.join(SOURCE, "packaging", "imgcover-dashboard.json")) as f:
        dashboard = json.load(f)
    scratch = tempfile.mkdtemp(prefix="imgcover-dashboard.")
    try:
        series = written_series(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    variables = {v["name"] for v in dashboard["templating"]["list"]}
    checked = 0
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            if not re.search(r"\bimgcover_\w+", target.get("expr", "")):
                fail(f"panel {panel['title']!r}: an expression of no series: {target}")
            shown = re.findall(r"\{\{\s*(\w+)\s*\}\}", target.get("legendFormat", ""))
            named = re.findall(r"\bimgcover_\w+", target["expr"])
            for label in shown:
                if not all(label in series.get(name, ()) for name in named):
                    fail(f"panel {panel['title']!r}: legend label {label} not on {named}")
    for where, text in texts(dashboard):
        for name, selector in re.findall(r"\b(imgcover_\w+)(\{[^}]*\})?", text):
            if name not in series:
                fail(f"{where}: {name} is not a series imgcover writes: {text}")
            for label in re.findall(r"(\w+)\s*(?:=~|!~|!=|=)", selector):
                if label not in series[name]:
                    fail(f"{where}: {name} has no label {label}: {text}")
            checked += 1
        for variable in re.findall(r"\$(\w+)", text):
            if variable not in variables:
                fail(f"{where}: the variable ${variable} is not defined: {text}")
    if checked < len(dashboard["panels"]):
        fail(f"only {checked} series named in {len(dashboard['panels'])} panels")
    print(f"imgcover dashboard test: {checked} series named, each written by imgcover")


main()
