#!/usr/bin/env python3
"""imgcover --watch while a pass grows: what one survey costs against a one-shot run.

    bench/watch_append.py [-b BUILD_DIR] [-n ROUNDS] [-p PERCENT] [-c CPU] [IMAGE_SIZE]

A job made by dumpgen as bench/run.sh makes it (IMAGE_SIZE bytes, default and largest 23998976,
the full-size job; stretches of 1273 pages, 5 % lost in the first pass, two passes), of which the
a tail of PERCENT % of the dump text (default 1 %) is held back at first from each of the last
ROUNDS (default 11) dump files in job order long enough for it, cut at a line end, and those
files are kept open for writing, as a dump's writer keeps its file. One imgcover --watch
--interval=0 --png --mapfile runs on it; each round appends one file's tail in one write, waits
for the survey's JSON line
(and checks that no second survey follows), then runs imgcover --png --mapfile once on the same files, in turn. Printed:
the medians over the rounds of the survey's CPU time (from /proc/PID/schedstat) and wall time
(from the append to its line), of the one-shot run's, and of their paired ratios; the bytes the
survey read (rchar of /proc/PID/io) against the bytes appended; then a survey after no change
(a chmod of a file in the job directory): the bytes it read and wrote. The whole script is
pinned to processor CPU (default the last one; -c '' pins nothing). Not a pass/fail check.
"""
import argparse
import json
import os
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def io_of(pid):
    with open(f"/proc/{pid}/io") as f:
        io = dict(line.split(": ") for line in f.read().splitlines())
    return int(io["rchar"]), int(io["wchar"])


def cpu_ns_of(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("-b", default="build")
    parser.add_argument("-n", type=int, default=11)
    parser.add_argument("-p", type=float, default=1.0)
    parser.add_argument("-c", default=str(os.cpu_count() - 1))
    parser.add_argument("size", nargs="?", default="23998976")
    args = parser.parse_args()
    size = min(int(args.size), 23998976)
    if args.c:
        os.sched_setaffinity(0, {int(args.c)})
    imgcover = os.path.realpath(os.path.join(args.b, "imgcover"))
    dumpgen = os.path.realpath(os.path.join(args.b, "tools", "dumpgen", "dumpgen"))
    scratch = tempfile.mkdtemp(prefix="imgcover-watch-bench.")
    watch = None
    try:
        with open(os.path.join(scratch, "input.bin"), "wb") as f:
            f.write(os.urandom(size))
        job = os.path.join(scratch, "job")
        subprocess.run([dumpgen, "--loss", "0.05", "--passes", "2", "--pages", "1273", "--seed",
                        "1", "input.bin", job], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(job, "file_info.txt")) as f:
            dumps = f.read().splitlines()[4:]
        total = sum(os.path.getsize(os.path.join(job, d)) for d in dumps)
        step = int(total * args.p / 100)
        # Each round appends to one file, in one write: a tail of PERCENT % held back from each
        # of the last ROUNDS files in job order that are long enough (whole lines).
        chunks = []
        for name in reversed(dumps):
            if len(chunks) == args.n:
                break
            path = os.path.join(job, name)
            with open(path, "rb") as f:
                text = f.read()
            if len(text) <= step:
                continue
            keep = text.rfind(b"\n", 0, len(text) - step) + 1
            chunks.insert(0, (path, text[keep:]))
            with open(path, "wb") as f:
                f.write(text[:keep])
        outputs = ["--png=" + os.path.join(scratch, "map.png"),
                   "--mapfile=" + os.path.join(scratch, "map.txt")]
        one_outputs = ["--png=" + os.path.join(scratch, "one.png"),
                       "--mapfile=" + os.path.join(scratch, "one.txt")]
        poke = os.path.join(job, "poke")
        open(poke, "w").close()
        # Each file appended to is kept open from the start, as a dump's writer keeps it: one
        # write is one change, with no second one for its closing.
        writers = {path: open(path, "ab", buffering=0) for path, _ in chunks}
        watch = subprocess.Popen([imgcover, "--watch", "--interval=0"] + outputs + [job],
                                 stdout=subprocess.PIPE)
        pending = b""

        def next_line():
            nonlocal pending
            while b"\n" not in pending:
                pending += os.read(watch.stdout.fileno(), 1 << 16)
            line, pending = pending.split(b"\n", 1)
            return json.loads(line)

        def quiet():
            # No further survey came of the same change.
            time.sleep(0.2)
            ready, _, _ = select.select([watch.stdout], [], [], 0)
            if pending or ready:
                sys.exit("bench: more than one survey for one change")
        next_line()
        quiet()

        def one_shot():
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([imgcover] + one_outputs + [job], stdout=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            return wall, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)

        if len(chunks) < args.n:
            sys.exit(f"bench: only {len(chunks)} dump files longer than {step} bytes")
        one_shot()  # the warm-up
        rows = []
        for path, text in chunks:
            rchar, _ = io_of(watch.pid)
            cpu = cpu_ns_of(watch.pid)
            start = time.perf_counter()
            writers[path].write(text)
            appended = len(text)
            next_line()
            wall = time.perf_counter() - start
            survey_cpu = (cpu_ns_of(watch.pid) - cpu) / 1e9
            survey_read = io_of(watch.pid)[0] - rchar
            one_wall, one_cpu = one_shot()
            rows.append((survey_cpu, wall, one_cpu, one_wall, survey_read, appended))
            quiet()
        for writer in writers.values():
            writer.close()
        # The surveys of their closing, until none follows.
        while pending or select.select([watch.stdout], [], [], 0.5)[0]:
            next_line()
        rchar, wchar = io_of(watch.pid)
        os.chmod(poke, 0o600)
        next_line()
        rchar2, wchar2 = io_of(watch.pid)
        present = sum(os.path.getsize(os.path.join(job, d)) for d in dumps)

        def med(k):
            return statistics.median(r[k] for r in rows)
        print(f"job: {size} bytes of image, {total} bytes of dump text; {args.n} rounds, "
              f"{args.p:g} % ({step} bytes) appended before each survey")
        print(f"survey CPU {med(0) * 1e3:.1f} ms, wall {med(1) * 1e3:.1f} ms; one-shot CPU "
              f"{med(2) * 1e3:.1f} ms, wall {med(3) * 1e3:.1f} ms (medians)")
        print("ratio survey / one-shot, median of the rounds' paired ratios: CPU "
              f"{statistics.median(r[0] / r[2] for r in rows):.3f}, wall "
              f"{statistics.median(r[1] / r[3] for r in rows):.3f}")
        print(f"bytes read per survey / bytes appended, median: "
              f"{statistics.median(r[4] / r[5] for r in rows):.2f} "
              f"({med(4):.0f} read, {med(5):.0f} appended, {present} bytes of text at the end)")
        print(f"a survey after no change: {rchar2 - rchar} bytes read, {wchar2 - wchar} written "
              "(its JSON line)")
    finally:
        if watch is not None:
            watch.terminate()
            watch.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


sys.exit(main())
