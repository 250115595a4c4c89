#!/usr/bin/env python3
"""imgcover --watch while a pass is played: a writer appends packet lines to dump files, some cut
in the middle of their last value until a survey has begun and ended while the line was cut, and
adds a later pass by renaming a new file_info.txt over the old one, while imgcover --watch
--until-finished runs with every output. The writer keeps step with imgcover's JSON lines, not
with the clock: a survey begins after the line before it was printed, so the second line stamped
after a write is of a survey that began after it. Every JSON line is checked: no survey calls
more image bytes received (or in conflict) than the whole packet lines written when it ended
held, nor more packets received than whole lines. The run ends with status 0 by itself, and the
last line's "bytes", "finished" and "total" equal --format=json's on the finished job, its files
those of a run without --watch.

With the part "cases": a watch of three stations' jobs, one growing, another re-dumped, against a
run without --watch; the rule for a last line without its line feed, the end on SIGTERM and
SIGINT with the last survey's status, the messages of a survey said once, the map cut, outputs in
the job directory that do not count as its changes, and a resident set that stays flat.

With the part "job": a watch that follows its job: a JOBDIR that comes late, a file_info.txt
saved in place, a JOBDIR replaced, stations whose headers come to disagree, outputs kept off the
job's files whatever the state of file_info.txt, a FIFO output without a reader.

With the part "outputs": outputs rewritten only when their bytes change, and surveys after no
change that read nothing. With the part "read-on": surveys that read only what was appended,
each equal to a first survey of the same files.

usage: watch_test.py IMGCOVER DUMPGEN SOURCE_DIR [pass|cases|job|outputs|read-on]
"""
import calendar
import contextlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

IMGCOVER, DUMPGEN, SOURCE = sys.argv[1:4]


# The series of the metrics that tell the run rather than the job: when and how long it surveyed,
# how many surveys it made.
RUN_SERIES = (b"imgcover_last_survey_timestamp", b"imgcover_last_good_survey_timestamp",
              b"imgcover_survey_duration_seconds", b"imgcover_surveys_total",
              b"imgcover_failed_surveys_total", b"imgcover_newest_dump_timestamp_seconds",
              b"imgcover_station_last_delivery_timestamp_seconds")


def fail(message):
    print("imgcover watch test: " + message, file=sys.stderr)
    sys.exit(1)


class Watch:
    """imgcover --watch as a process of its own; its JSON lines are gathered as they come."""

    started = []  # every watch, so that one a failed check left running is ended at the end

    def __init__(self, args, cwd):
        self.proc = subprocess.Popen([IMGCOVER, "--watch"] + args, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        Watch.started.append(self)
        self.lines = []
        self.raw = []  # the lines as printed
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                obj = json.loads(line)
            except ValueError:
                obj = {"unparsed": line}
            with self.cond:
                self.raw.append(line)
                self.lines.append(obj)
                self.cond.notify_all()

    def wait_lines(self, n, timeout=20):
        return self.wait_until(lambda lines: len(lines) >= n, f"{n} of them", timeout)

    def wait_until(self, ready, what, timeout=20):
        """The lines once ready(lines) holds; fails after `timeout` seconds without."""
        with self.cond:
            if not self.cond.wait_for(lambda: ready(self.lines), timeout):
                fail(f"{len(self.lines)} JSON lines after {timeout} s, not {what}: {self.lines}")
            return list(self.lines)

    def end(self, sig=None, timeout=30):
        if sig is not None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("imgcover --watch did not end")
        self.thread.join(5)
        return status, self.proc.stderr.read()


def stamp_of(obj):
    """A JSON line's time in seconds since the epoch (the survey ended less than 1 ms after it),
    or -1 for a line without one."""
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", obj.get("time", "")):
        return -1
    return calendar.timegm(time.strptime(obj["time"][:19], "%Y-%m-%dT%H:%M:%S")) + \
        int(obj["time"][20:23]) / 1000


def without_time(obj):
    """A JSON line but for the times of the survey and of the files' changes."""
    return {k: v for k, v in obj.items() if k not in ("time", "fresh")}


def page_without_times(b):
    """A page but for the times of its survey and of the files' changes, and what a watch says
    of its reloading."""
    b = re.sub(rb"var DATA=\{gen:'[^']*',watch:\d,interval:\d+,surveyed:\d+,stale:\d+,",
               b"var DATA={", b)
    b = re.sub(rb'<p id="fresh">[^\n]*</p>\n<p id="stale" hidden>[^\n]*</p>\n', b"", b)
    b = b.replace(b" (the page reloads itself after each survey)", b"")
    return re.sub(rb"surveyed [^;]*;", b"surveyed;", b)


def replace(path, text):
    """Writes a file as an editor does: a new file renamed over the old one."""
    with open(path + ".new", "w", newline="") as f:
        f.write(text)
    os.replace(path + ".new", path)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def held_positions(name, line, SC_S, imagesize):
    """The image positions that the whole packet line `line` of dump file `name` places."""
    SSC, SP, ESC, EP = map(int, re.search(r"_(\d+)_(\d+)_(\d+)_(\d+)\.txt$", name).groups())
    base = SP * 256 + (SSC - SC_S) * 1024 * 256
    limit = base + ((ESC - SSC) * 1024 + EP - SP + 1) * 256
    values = line.split()
    pn = (int(values[1], 16) << 16) | (int(values[2], 16) << 8) | int(values[3], 16)
    first = base + pn * 163
    return range(first, min(first + 163, limit + 1, imagesize))


def play_a_pass(scratch):
    rng = random.Random(21)
    with open(os.path.join(scratch, "image.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(60000)))
    source = os.path.join(scratch, "source")
    subprocess.run([DUMPGEN, "--pages", "64", "--loss", "0.3", "--passes", "40", "--seed", "7",
                    "image.bin", source], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    if subprocess.run([IMGCOVER, source], stdout=subprocess.DEVNULL).returncode != 0:
        fail("the fixture: dumpgen's job is not finished")
    job = read(os.path.join(source, "file_info.txt"), "r").splitlines()
    header, entries = job[:4], job[4:]
    first = [e for e in entries if e.startswith("dump_")]
    if len(first) == len(entries):
        fail("the fixture: dumpgen wrote no later pass")
    dumps = {e: read(os.path.join(source, e), "r").splitlines(keepends=True) for e in entries}

    live = os.path.join(scratch, "live")
    out = os.path.join(scratch, "out")
    os.mkdir(live)
    os.mkdir(out)
    for e in first:
        open(os.path.join(live, e), "w").close()
    replace(os.path.join(live, "file_info.txt"),
            "\n".join(header[:2] + [f"numfile {len(first)}", header[3]] + first) + "\n")

    outputs = ["--png=../out/map.png", "--mapfile=../out/map.txt", "--html=../out/page.html",
               "--metrics=../out/m.prom"]
    watch = Watch(["--interval=0.5", "--until-finished"] + outputs + ["."], cwd=live)
    watch.wait_lines(1)

    imagesize = int(header[1].split()[1])
    SC_S = int(header[3].split()[1])
    held = set()  # the image positions that the whole lines written so far place
    written = []  # (when a write began, whole packet lines written after it, bytes they place)
    cuts = []  # (from, to): while a line was cut, and a survey began and ended in between
    whole = 0

    def put(f, name, text, complete):
        """Writes `text`, which completes the packet lines `complete`."""
        nonlocal whole
        began = time.time()
        f.write(text)
        f.flush()
        whole += len(complete)
        for line in complete:
            held.update(held_positions(name, line, SC_S, imagesize))
        written.append((began, whole, len(held)))

    def survey_while_cut(path):
        """Waits until a survey that began after now has been printed: the second line stamped
        after now. Once the first is in, the dump file's times are set, a change of the
        directory, so that another survey comes. Returns (now, then), or None when the job was
        finished first."""
        since = time.time()

        def after(lines):
            return [k for k, obj in enumerate(lines) if stamp_of(obj) > since]

        def over(lines):
            return lines[-1].get("finished") is True
        lines = watch.wait_until(lambda lines: after(lines) or over(lines), "one after a cut")
        if not after(lines):
            return None
        os.utime(path)
        lines = watch.wait_until(lambda lines: len(after(lines)) >= 2 or over(lines),
                                 "a survey begun after a line was cut")
        return (since, time.time()) if len(after(lines)) >= 2 else None

    def append(names):
        for name in names:
            lines = dumps[name]
            path = os.path.join(live, name)
            with open(path, "a", newline="") as f:
                for at in range(0, len(lines), 7):
                    chunk = lines[at:at + 7]
                    if at % 21 == 14 and len(chunk) > 1:
                        # The last line without its last digit and line feed until a survey
                        # has seen it so.
                        put(f, name, "".join(chunk[:-1]) + chunk[-1][:-2], chunk[:-1])
                        cut = survey_while_cut(path)
                        if cut is not None:
                            cuts.append(cut)
                        put(f, name, chunk[-1][-2:], chunk[-1:])
                    else:
                        put(f, name, "".join(chunk), chunk)
                    time.sleep(0.05)

    append(first)
    later = [e for e in entries if e not in first]
    for e in later:
        open(os.path.join(live, e), "w").close()
    replace(os.path.join(live, "file_info.txt"), "\n".join(job) + "\n")
    append(later)
    status, err = watch.end()
    lines = watch.lines
    if status != 0:
        fail(f"the pass: status {status}, not 0 (--until-finished); standard error: {err}")
    if len(lines) < 4:
        fail(f"the pass: only {len(lines)} surveys while it was played")
    for obj in lines:
        if "unparsed" in obj or not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",
                                                 obj.get("time", "")):
            fail(f"the pass: not a JSON line with a UTC time: {obj}")
        # The surveys' and the writer's clocks are the same; the stamp has milliseconds, cut
        # off. A survey may have read every line whose write began before it ended.
        whole, placed = max([(c, b) for t, c, b in written if t < stamp_of(obj) + 0.001],
                            default=(0, 0))
        if obj["total"]["received"] > whole:
            fail(f"the pass: a survey at {obj['time']} counts {obj['total']['received']} packets "
                 f"received when {whole} whole lines had been written")
        told = obj["bytes"]["received"] + obj["bytes"]["conflict"]
        if told > placed:
            fail(f"the pass: a survey at {obj['time']} calls {told} image bytes received when the "
                 f"whole lines written held {placed}")
    # A survey began after the line before it was printed.
    stamps = [stamp_of(obj) for obj in lines]
    in_cuts = sum(any(a < s0 and s1 < b for s0, s1 in zip(stamps, stamps[1:])) for a, b in cuts)
    if not cuts or in_cuts != len(cuts):
        fail(f"the pass: {in_cuts} of {len(cuts)} cuts with a survey begun and ended while the "
             f"line was cut")
    if [o["finished"] for o in lines] != [False] * (len(lines) - 1) + [True]:
        fail(f"the pass: 'finished' is not false until the last line: {lines}")

    # The finished job: a watch of it ends at once; a run without --watch writes the same files.
    again = Watch(["--until-finished", "."], cwd=live)
    status, _ = again.end()
    if status != 0 or len(again.lines) != 1:
        fail(f"the finished job: status {status}, lines {again.lines}")
    if without_time(lines[-1]) != without_time(again.lines[0]):
        fail(f"the last line {lines[-1]} is not the finished job's {again.lines[0]}")
    one = subprocess.run([IMGCOVER, "--format=json", "--png=../out/one.png",
                          "--mapfile=../out/one.txt", "--html=../out/one.html",
                          "--metrics=../out/one.prom", "."], cwd=live, capture_output=True, text=True)
    if one.returncode != 0:
        fail(f"one run on the finished job: status {one.returncode}")
    report = json.loads(one.stdout)
    for key in ("format_version", "imagesize", "bytes", "finished", "total"):
        if lines[-1][key] != report[key]:
            fail(f"the last line's {key} is {lines[-1][key]}, --format=json says {report[key]}")

    def o(name):
        return read(os.path.join(out, name))
    if o("map.png") != o("one.png"):
        fail("the maps differ")
    def nocmd(b):
        return [l for l in b.splitlines() if not l.startswith(b"# Command line:")]
    if nocmd(o("map.txt")) != nocmd(o("one.txt")):
        fail("the mapfiles differ")
    def nostamp(b):
        return [l for l in b.splitlines() if not l.startswith(RUN_SERIES)]
    if nostamp(o("m.prom")) != nostamp(o("one.prom")):
        fail("the metrics differ")
    if page_without_times(o("page.html")) != page_without_times(o("one.html")):
        fail("the pages differ")
    if b"watch:1,interval:500," not in o("page.html"):
        fail("the page under --watch does not reload itself")
    if [n for n in os.listdir(out) + os.listdir(live) if re.fullmatch(r"\.imgcover-.*\.tmp", n)]:
        fail("a temporary file is left")
    print(f"imgcover watch test: a pass played over {written[-1][0] - written[0][0]:.1f} s, "
          f"{len(lines)} surveys ({in_cuts} while a line was cut), the last one that of the "
          f"finished job")


def stations(scratch):
    """A watch of three stations' jobs with --vote and --image while the third station's dumps
    grow and the second gets a re-dump: once the last change is surveyed, the JSON line's
    totals (the stations' and the vote's among them) and the files equal those of a run without
    --watch over the same directories."""
    root = os.path.join(scratch, "stations")
    os.mkdir(root)
    rng = random.Random(5)
    with open(os.path.join(root, "image.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(40000)))
    for name, seed in (("a", 1), ("b", 2), ("c", 3)):
        subprocess.run([DUMPGEN, "--pages", "32", "--loss", "0.3", "--corrupt", "0.05", "--seed",
                        str(seed), "image.bin", name], cwd=root, check=True,
                       stdout=subprocess.DEVNULL)
    c_dumps = sorted(n for n in os.listdir(os.path.join(root, "c")) if n.startswith("dump"))
    rests = {}
    for name in c_dumps:
        path = os.path.join(root, "c", name)
        lines = read(path, "r").splitlines(keepends=True)
        rests[name] = "".join(lines[len(lines) // 2:])
        replace(path, "".join(lines[:len(lines) // 2]))
    outputs = ["--image=out/{}.bin", "--png=out/{}.png", "--mapfile=out/{}.txt",
               "--metrics=out/{}.prom"]
    os.mkdir(os.path.join(root, "out"))
    watch = Watch(["--interval=0.2", "--vote"] + [o.format("w") for o in outputs] + ["a", "b", "c"],
                  cwd=root)
    keys = ("bytes", "vote", "settled", "stations", "finished", "total")

    def one_run():
        one = subprocess.run([IMGCOVER, "--format=json", "--vote"] +
                             [o.format("one") for o in outputs] + ["a", "b", "c"], cwd=root,
                             capture_output=True, text=True)
        report = json.loads(one.stdout)
        return one.returncode, {k: report[k] for k in keys}

    def surveyed(want, what):
        return watch.wait_until(
            lambda lines: lines and {k: lines[-1].get(k) for k in keys} == want, what)

    try:
        _, first = one_run()
        surveyed(first, "the first survey's, as one run's")
        for name in c_dumps:
            with open(os.path.join(root, "c", name), "a", newline="") as f:
                f.write(rests[name])
        subprocess.run([DUMPGEN, "--redump", "0:40-0:50", "--seed", "9", "--corrupt", "0.2",
                        "image.bin", "b"], cwd=root, check=True, stdout=subprocess.DEVNULL)
        status, last = one_run()
        if last == first or last["settled"] == 0 or \
                last["stations"][1]["dumps"] != first["stations"][1]["dumps"] + 1:
            fail(f"stations: the fixture does not change the jobs: {first} {last}")
        lines = surveyed(last, "the last change's, as one run's")
        watch_status, _ = watch.end(signal.SIGTERM)
        if watch_status != status or lines[-1]["status"] != status:
            fail(f"stations: status {watch_status}, the last line's {lines[-1]['status']}, "
                 f"one run's {status}")
        for suffix in ("bin", "png", "prom", "txt"):
            def drop(b):
                return [l for l in b.splitlines() if not l.startswith(
                    RUN_SERIES + (b"# Command line:",))]
            if drop(read(os.path.join(root, "out", "w." + suffix))) != \
                    drop(read(os.path.join(root, "out", "one." + suffix))):
                fail(f"stations: the watch's .{suffix} differs from one run's")
    finally:
        if watch.proc.poll() is None:  # a failure leaves no watch behind
            watch.proc.kill()


def held_line(scratch):
    """A last line without its line feed under --watch: while its writer holds the file open it
    is pending (not received) until the directory has not changed for --settle; a writer that
    has closed its file lets it count at once; completed, it counts as a whole line."""
    job = os.path.join(scratch, "held")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
    replace(os.path.join(job, "file_info.txt"), "\n".join(info[:2] + ["numfile 1", info[3], info[4]]) + "\n")
    dump = os.path.join(job, info[4])
    text = read(dump, "r")
    whole = text.count("\n")
    writer = open(dump, "w", newline="")
    writer.write(text[:-2])  # the last line without its last digit and line feed
    writer.flush()
    watch = Watch(["--interval=0.2", "--settle=1.5", "."], cwd=job)
    first = watch.wait_lines(1)[0]
    if first["total"]["received"] != whole - 1 or first["pending"]["lines"] != 1 or \
            first["pending"]["bytes"] == 0:
        fail(f"held line: the first survey counts {first['total']['received']}, not {whole - 1}, "
             f"or shows nothing pending: {first}")
    settled = watch.wait_lines(2, timeout=10)[1]
    if settled["total"]["received"] != whole or settled["pending"]["lines"] != 0:
        fail(f"held line: once the file stopped changing {settled['total']['received']}, not "
             f"{whole}: {settled}")
    writer.write(text[-2:])
    writer.close()
    third = watch.wait_until(lambda lines: len(lines) >= 3 and
                             lines[-1]["total"]["received"] == whole, "one of the completed line")
    status, err = watch.end(signal.SIGTERM)
    if status != third[-1]["status"] or status != 1:
        fail(f"SIGTERM: status {status}, the last survey's {third[-1]['status']}")
    for note in (f"line {whole}: the last line has no line feed: pending until its writer "
                 "closes the file or the file stays unchanged for the settle time",
                 f"line {whole}: the last line has no line feed: read as it stands"):
        if note not in err:
            fail(f"held line: no note '{note}' in {err}")

    # Cut and closed by its writer: it counts at once, where the system tells of writers.
    with open(dump, "w", newline="") as f:
        f.write(text[:-2])
    closed = Watch(["--interval=0.2", "--settle=60", "."], cwd=job)
    line = closed.wait_lines(1)[0]
    closed.end(signal.SIGTERM)
    if sys.platform.startswith("linux") and line["total"]["received"] != whole:
        fail(f"held line: a file its writer closed counts {line['total']['received']}, not {whole}")


def cut_left_so(scratch):
    """A job finished but for its last line, cut inside its last value and left so by a writer
    that keeps the file open: under --watch --until-finished no line, page or metrics file says
    finished while the line may still grow, however often the directory changes; its bytes are
    pending; once the writer closes the file the line counts as a run without --watch counts it,
    and the watch ends 0."""
    root = os.path.join(scratch, "leftso")
    os.mkdir(root)
    rng = random.Random(8)
    with open(os.path.join(root, "image.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(4096)))  # the last packet in the image
    job = os.path.join(root, "job")
    subprocess.run([DUMPGEN, "--pages", "16", "image.bin", job], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)
    entries = read(os.path.join(job, "file_info.txt"), "r").splitlines()[4:]
    dump = os.path.join(job, entries[-1])
    text = read(dump, "r")
    if not re.search(r" [0-9A-F]{2}\n$", text):
        fail("cut left so: the fixture's last line does not end in a value of two digits")
    writer = open(dump, "w", newline="")
    writer.write(text[:-2])  # "... B" for "... B5"
    writer.flush()
    page, prom = os.path.join(root, "p.html"), os.path.join(root, "m.prom")
    watch = Watch(["--interval=0.2", "--settle=60", "--until-finished", "--html=" + page,
                   "--metrics=" + prom, job], cwd=root)
    try:
        first = watch.wait_lines(1)[0]
        if first["pending"]["lines"] != 1 or first["pending"]["bytes"] == 0 or first["finished"]:
            fail(f"cut left so: the first survey {first}")
        poke = os.path.join(job, "poke")
        for k in range(2, 6):
            with open(poke, "w") as f:
                f.write(str(k))
            watch.wait_lines(k)
            if metric(prom, "imgcover_finished") != "0" or \
                    metric(prom, "imgcover_pending_bytes") == "0" or \
                    ">not finished<" not in read(page, "r") or 'id="pending"' not in read(page, "r"):
                fail("cut left so: the metrics or the page say finished, or nothing pending")
        # Left so, and the directory quiet for several intervals: still pending.
        time.sleep(1.5)
        if any(o["finished"] for o in watch.lines) or watch.proc.poll() is not None:
            fail(f"cut left so: finished while the writer holds the line: {watch.lines}")
        writer.close()
        status, _ = watch.end(timeout=10)
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()
    lines = watch.lines
    if status != 0 or [o["finished"] for o in lines] != [False] * (len(lines) - 1) + [True] or \
            lines[-1]["pending"] != {"lines": 0, "bytes": 0}:
        fail(f"cut left so: status {status}, lines {lines}")
    once = subprocess.run([IMGCOVER, job], capture_output=True, text=True)
    if once.returncode != 0 or "the last line has no line feed: read as it stands" not in once.stderr:
        fail(f"cut left so: a run without --watch: status {once.returncode}, {once.stderr}")


def messages(scratch):
    """The problems and notes of a watch on standard error: the lines a run without --watch
    writes, once."""
    job = os.path.join(scratch, "messages")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
    replace(os.path.join(job, "file_info.txt"),
            "\n".join(info[:2] + ["numfile 3"] + info[3:]) + "\n")
    os.remove(os.path.join(job, info[5]))
    with open(os.path.join(job, info[4]), "a") as f:
        f.write("1 2\n")
    once = subprocess.run([IMGCOVER, "."], cwd=job, capture_output=True, text=True)
    want = once.stderr
    if "imgcover: note: " not in want or "cannot be read" not in want:
        fail(f"messages: the fixture gives no note and no problem: {want}")
    watch = Watch(["--interval=0.5", "."], cwd=job)
    watch.wait_lines(1)
    status, err = watch.end(signal.SIGTERM)
    if status != once.returncode or err != want:
        fail(f"messages: status {status} and standard error\n{err}\nnot {once.returncode} and\n"
             f"{want}")


def map_cut(scratch):
    """The stretches left out of --png's map: said at the first survey and again only when their
    number changes, each time as a run without --watch says it."""
    job = os.path.join(scratch, "cut")
    os.mkdir(job)
    # 300 ranges of 1273 pages on top of each other: more cells than the map holds.
    names = [f"d_0_{k}_1_{248 + k}.txt" for k in range(300)]
    for name in names:
        open(os.path.join(job, name), "w").close()

    def job_of(n):
        replace(os.path.join(job, "file_info.txt"),
                "\n".join(["cut", "imagesize 23998976", f"numfile {n}", "SC_S 0"] + names[:n]) + "\n")
        return subprocess.run([IMGCOVER, "--png=../m.png", "."], cwd=job, capture_output=True,
                              text=True).stderr
    cut_299 = job_of(299)
    want = job_of(300) + cut_299  # the watch begins on 300
    if want.count("stretches left out (the map holds 65536 stretches and 524288 cells)") != 2:
        fail(f"map cut: the fixture does not cut the map: {want}")
    poke = os.path.join(job, "poke")
    open(poke, "w").close()
    watch = Watch(["--interval=0.2", "--png=../m.png", "."], cwd=job)
    for k in range(1, 4):
        watch.wait_lines(k)
        os.chmod(poke, 0o644 if k % 2 else 0o600)  # one change of the directory, one survey
    watch.wait_lines(4)
    job_of(299)
    watch.wait_until(lambda lines: lines[-1]["total"]["stretches"] == 299, "one of 299 stretches")
    status, err = watch.end(signal.SIGTERM)
    if status != 1 or err != want:
        fail(f"map cut: status {status} and standard error\n{err}\nnot 1 and\n{want}")


def own_outputs(scratch):
    job = os.path.join(scratch, "own")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    watch = Watch(["--interval=0.2", "--png=map.png", "--mapfile=map.txt", "--html=page.html",
                   "--metrics=m.prom", "."], cwd=job)
    watch.wait_lines(1)
    time.sleep(1.5)
    if len(watch.lines) != 1:
        fail(f"own outputs: {len(watch.lines)} surveys without a change of the job")
    info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
    replace(os.path.join(job, "file_info.txt"), "\n".join(info[:2] + ["numfile 4"] + info[3:8]) + "\n")
    # Surveys begun before the rename read the old file_info.txt; one begins after it.
    lines = watch.wait_until(lambda lines: lines[-1]["total"]["stretches"] != 4,
                             "one of the new file_info.txt")
    stretches = [obj["total"]["stretches"] for obj in lines]
    if stretches[-1] != 3 or set(stretches[:-1]) != {4}:
        fail(f"file_info.txt renamed over: stretches {stretches}")
    status, _ = watch.end(signal.SIGINT)
    if status != watch.lines[-1]["status"] or watch.lines[-1]["total"]["stretches"] != 3:
        fail(f"SIGINT: status {status}, the last survey {watch.lines[-1]}")


def bounded_memory(scratch):
    """1,000 surveys of the sample with every output: the resident set does not grow."""
    job = os.path.join(scratch, "memory")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    poke = os.path.join(job, "poke")
    open(poke, "w").close()
    watch = Watch(["--interval=0", "--png=../m.png", "--mapfile=../m.txt", "--html=../m.html",
                   "--metrics=../m.prom", "."], cwd=job)
    watch.wait_lines(1)

    def rss():
        with open(f"/proc/{watch.proc.pid}/status") as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))
    seen = {}
    for k in range(1, 1001):
        os.chmod(poke, 0o644 if k % 2 else 0o600)  # one change of the directory, one survey
        watch.wait_lines(k + 1)
        if k in (50, 1000):
            seen[k] = rss()
    status, _ = watch.end(signal.SIGTERM)
    if status != 1 or len(watch.lines) != 1001:
        fail(f"1,000 surveys: status {status}, {len(watch.lines)} lines")
    if os.environ.get("IMGREBUILD_SANITIZED"):
        # The sanitizers' own allocator and shadow memory grow on their own; the build without
        # them holds the resident set flat.
        print("imgcover watch test: the resident set is not judged under the sanitizers")
    elif seen[1000] > seen[50]:
        fail(f"1,000 surveys: VmRSS {seen[50]} kB after 50 surveys, {seen[1000]} kB after 1,000")
    print(f"imgcover watch test: VmRSS {seen[50]} kB after 50 surveys, {seen[1000]} kB after 1,000")


def finished_job(scratch, name):
    """A job that dumpgen's 40 passes finish, in a directory of its own under `scratch`; returns
    its directory and file_info.txt's text."""
    rng = random.Random(3)
    with open(os.path.join(scratch, name + ".bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(20000)))
    job = os.path.join(scratch, name)
    subprocess.run([DUMPGEN, "--pages", "32", "--loss", "0.2", "--passes", "40", "--seed", "4",
                    name + ".bin", job], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    if subprocess.run([IMGCOVER, job], stdout=subprocess.DEVNULL).returncode != 0:
        fail(f"{name}: the fixture: dumpgen's job is not finished")
    return job, read(os.path.join(job, "file_info.txt"), "r")


@contextlib.contextmanager
def stopped(pid):
    """Process `pid` stopped (SIGSTOP) for the time of the block, then continued. An idle watch
    stopped so finds every change made in the block at once when it goes on."""
    os.kill(pid, signal.SIGSTOP)
    try:
        deadline = time.monotonic() + 20
        while (state := read(f"/proc/{pid}/stat", "r").rsplit(")", 1)[1].split()[0]) != "T":
            if state in "ZX":
                fail(f"process {pid} ended before a change meant for it")
            if time.monotonic() > deadline:
                fail(f"process {pid} not stopped after 20 s")
            time.sleep(0.001)
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def surveyed_after(watch, change, ready, what):
    """Makes `change` whole while the watch is stopped (a file written in place is otherwise
    surveyed emptied as well as written) and waits for the line of a later survey for which
    ready(line) holds; returns that line."""
    since = time.time()
    with stopped(watch.proc.pid):
        change()

    # The stamp is cut to the millisecond: a survey that ended after `since` may be stamped in
    # the millisecond of `since`, a little before it.
    def found(lines):
        return [obj for obj in lines if stamp_of(obj) + 0.001 > since and ready(obj)]
    return found(watch.wait_until(found, what))[0]


def failed_for(reason):
    return lambda obj: reason in obj.get("error", {}).get("reason", "")


def metric(path, name):
    text = read(path, "r")
    found = re.search(r"^" + name + r"\{[^}]*\} (\S+)$", text, re.M)
    if not found:
        fail(f"no {name} in {path}: {text}")
    return found.group(1)


def io_of(pid):
    """The bytes that process `pid` has read and written through the system so far."""
    with open(f"/proc/{pid}/io") as f:
        io = dict(line.split(": ") for line in f.read().splitlines())
    return int(io["rchar"]), int(io["wchar"])


def outputs_as_needed(scratch):
    """Outputs are rewritten only when their bytes change, and a survey after no change of the
    files it read neither reads them again nor writes anything but its JSON line: a change of the
    directory alone, a dump file whose time alone changed, a repeated packet line, new lines, the
    same bytes renamed over a dump file, a truncated one, an entry added, an output that someone
    else overwrote. After each survey the map, the mapfile and the image
    equal a run's without --watch on the same files."""
    root = os.path.join(scratch, "as-needed")
    os.mkdir(root)
    rng = random.Random(11)
    with open(os.path.join(root, "image.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(60000)))
    job = os.path.join(root, "job")
    subprocess.run([DUMPGEN, "--pages", "64", "--loss", "0.3", "--seed", "6", "image.bin", job],
                   cwd=root, check=True, stdout=subprocess.DEVNULL)
    dumps = sorted(n for n in os.listdir(job) if n.startswith("dump"))
    text_bytes = sum(os.path.getsize(os.path.join(job, n)) for n in dumps)
    grown = os.path.join(job, dumps[0])
    lines = read(grown, "r").splitlines(keepends=True)
    rest = "".join(lines[len(lines) // 2:])
    replace(grown, "".join(lines[:len(lines) // 2]))
    poke = os.path.join(job, "poke")
    open(poke, "w").close()
    names = {"png": "w.png", "mapfile": "w.txt", "image": "w.bin", "html": "w.html",
             "metrics": "w.prom", "request-lines": "w.req"}
    watch = Watch(["--interval=0"] + [f"--{k}={v}" for k, v in names.items()] + ["job"],
                  cwd=root)
    compared = ("png", "mapfile", "image")

    def state():
        files = {}
        for k, name in names.items():
            st = os.stat(os.path.join(root, name))
            files[k] = ((st.st_ino, st.st_mtime_ns), read(os.path.join(root, name)))
        return files

    def as_one_run(what):
        subprocess.run([IMGCOVER] + [f"--{k}=one.{names[k]}" for k in compared] + ["job"],
                       cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for k in compared:
            def drop(b):
                return [l for l in b.splitlines() if not l.startswith(b"# Command line:")]
            if drop(read(os.path.join(root, names[k]))) != \
                    drop(read(os.path.join(root, "one." + names[k]))):
                fail(f"{what}: the watch's {k} differs from a run's without --watch")

    def step(change, what, reads_at_most=None):
        """Makes `change` whole while the watch is stopped, so that the next survey is the one
        survey of all of it (a change of several calls may otherwise be surveyed half made, and
        the rest by surveys after the one awaited); returns the outputs rewritten."""
        before = state()
        n = len(watch.lines)
        rchar, wchar = io_of(watch.proc.pid)
        with stopped(watch.proc.pid):
            change()
        watch.wait_lines(n + 1)
        rchar2, wchar2 = io_of(watch.proc.pid)
        after = state()
        as_one_run(what)
        rewritten = {k for k in names if after[k][0] != before[k][0]}
        changed = {k for k in names if after[k][1] != before[k][1]}
        if rewritten != changed:
            fail(f"{what}: outputs rewritten {sorted(rewritten)}, changed {sorted(changed)}")
        if reads_at_most is not None:
            line = len(watch.raw[n].encode())
            if rchar2 - rchar > reads_at_most or wchar2 - wchar != line:
                fail(f"{what}: {rchar2 - rchar} bytes read (at most {reads_at_most}), "
                     f"{wchar2 - wchar} written (only the JSON line's {line})")
        return rewritten

    try:
        watch.wait_lines(1)
        as_one_run("the first survey")
        if text_bytes < 100000:
            fail(f"the fixture: {text_bytes} bytes of dump text")
        step(lambda: os.chmod(poke, 0o600), "a change of the directory alone", reads_at_most=512)
        step(lambda: os.utime(grown), "a dump file's time", reads_at_most=4096 + 512)
        def append(text):
            with open(grown, "a", newline="") as f:
                f.write(text)
        rewritten = step(lambda: append(lines[0]), "a repeated line")
        if rewritten & set(compared):
            fail(f"a repeated line: {sorted(rewritten)} rewritten")
        rewritten = step(lambda: append(rest), "new lines")
        if not set(compared) <= rewritten:
            fail(f"new lines: only {sorted(rewritten)} rewritten")

        # The same bytes in a new file: read again, and nothing to write.
        rewritten = step(lambda: replace(grown, read(grown, "r")), "a dump file renamed over")
        if rewritten & set(compared):
            fail(f"a dump file renamed over: {sorted(rewritten)} rewritten")
        if not set(compared) <= step(lambda: os.truncate(grown, len(lines[0]) * 3),
                                     "a dump file truncated"):
            fail("a dump file truncated: not every output rewritten")
        info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
        added = info[:2] + [f"numfile {len(info) - 3}"] + info[3:] + [dumps[0]]
        step(lambda: replace(os.path.join(job, "file_info.txt"), "\n".join(added) + "\n"),
             "an entry added")
        # Someone else's write of an output is no change of the job: the next survey finds it.
        with open(os.path.join(root, names["png"]), "r+b") as f:
            f.seek(100)
            f.write(b"not the map")
        if "png" not in step(lambda: os.chmod(poke, 0o644), "a map overwritten"):
            fail("a map overwritten: not written again")
    finally:
        watch.end(signal.SIGTERM)


def read_on(scratch):
    """Dump files that grow are read on from where the last survey stopped, and every survey
    still equals a first survey of the same files (a new watch's): appends cut anywhere while
    their writer keeps the file open, two files grown at once, a packet that a later pass placed
    with another value, a byte past the pages that the next range placed with another value, a
    skipped line, a held line whose writer closed the file, a file renamed over, a truncated
    file, an entry added. The JSON line, the map, the mapfile, the image, the page and the
    request lines are compared (those also with a bare --requests), and a survey after appends
    alone reads little more than what was appended."""
    root = os.path.join(scratch, "read-on")
    os.mkdir(root)
    rng = random.Random(5)
    with open(os.path.join(root, "image.bin"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(90000)))
    job = os.path.join(root, "job")
    subprocess.run([DUMPGEN, "--pages", "48", "--loss", "0.3", "--passes", "3", "--seed", "4",
                    "image.bin", job], cwd=root, check=True, stdout=subprocess.DEVNULL)
    info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
    entries = info[4:]
    if len(entries) < 12:
        fail(f"the fixture: {len(entries)} entries")
    texts = {e: read(os.path.join(job, e)) for e in entries}
    # Held back: most of one first pass's file in the middle of the job, of a later pass's and
    # of the last file, each cut inside a line; the last entry is left out at first.
    def pn_of(line):
        values = line.split()
        return (int(values[1], 16) << 16) | (int(values[2], 16) << 8) | int(values[3], 16)
    # A first pass's file in the middle, followed by the first pass of the next range, which
    # brought that range's first packet.
    starts = [k for k in range(1, len(entries) - 3) if entries[k].startswith("dump_")]
    at = next(k for k, k2 in zip(starts, starts[1:]) if pn_of(texts[entries[k2]]) == 0)
    first, last = entries[at], entries[-2]
    later = "dump2_" + first[len("dump_"):]  # the second pass of its range
    if later not in entries[at + 1:-2]:
        fail(f"the fixture: no {later} after {first}")
    rest = {}
    for e in (first, later, last):
        cut = rng.randrange(200, len(texts[e]) // 3)
        rest[e] = texts[e][cut:]
        with open(os.path.join(job, e), "wb") as f:
            f.write(texts[e][:cut])
    replace(os.path.join(job, "file_info.txt"),
            "\n".join(info[:2] + [f"numfile {len(entries) - 1}"] + info[3:-1]) + "\n")
    names = {"png": "w.png", "mapfile": "w.txt", "image": "w.bin", "html": "w.html",
             "request-lines": "w.req"}

    def args(prefix):
        return [f"--{k}={prefix}{v}" for k, v in names.items()] + ["job"]
    # Kept open, as a dump's writer keeps it: a line cut in them is held back.
    writers = {e: open(os.path.join(job, e), "ab", buffering=0) for e in (first, later)}
    watch = Watch(["--interval=0"] + args(""), cwd=root)

    def as_first_survey(obj, what):
        one = Watch(["--interval=0"] + args("one."), cwd=root)
        line = one.wait_lines(1)[0]
        one.end(signal.SIGTERM)
        if without_time(obj) != without_time(line):
            fail(f"{what}: the survey says {without_time(obj)}, a first survey "
                 f"{without_time(line)}")
        for k, name in names.items():
            mine, its = read(os.path.join(root, name)), read(os.path.join(root, "one." + name))
            if k == "mapfile":
                mine, its = (re.sub(rb"# Command line:[^\n]*", b"", b) for b in (mine, its))
            if k == "html":
                mine, its = page_without_times(mine), page_without_times(its)
            if mine != its:
                fail(f"{what}: the watch's {k} differs from a first survey's")
        # The request lines: in the JSON line, and as a bare --requests prints them (which holds
        # no line back: only when the watch held none).
        lines = read(os.path.join(root, names["request-lines"]), "r").splitlines()
        asked = subprocess.run([IMGCOVER, "--requests", "job"], cwd=root, capture_output=True,
                               text=True).stdout.splitlines()
        if obj["requests"] != lines or (obj["pending"]["lines"] == 0 and lines != asked):
            fail(f"{what}: request lines {obj['requests']} in the JSON line, {lines} in the "
                 f"file, {asked} of --requests")

    def step(change, what, appended=None):
        """Makes `change` whole while the watch is stopped and compares the next survey, the one
        survey of all of it, with a first one; with `appended`, the bytes appended, the survey
        must have read little more: two looks at the last 4 KiB before an end of a grown file,
        each held line again (a line is at most 2 KB)."""
        n = len(watch.lines)
        rchar, _ = io_of(watch.proc.pid)
        with stopped(watch.proc.pid):
            change()
        last = watch.wait_lines(n + 1)[n]
        read_bytes = io_of(watch.proc.pid)[0] - rchar
        as_first_survey(last, what)
        if appended is not None and read_bytes > appended + 2 * (2 * 4096 + 2000) + 1024:
            fail(f"{what}: {read_bytes} bytes read for {appended} appended")
        return last

    def append(name, text):
        if name in writers:
            writers[name].write(text)
            return
        with open(os.path.join(job, name), "ab") as f:
            f.write(text)

    def some(name, n):
        """The next `n` bytes held back of `name`."""
        text, rest[name] = rest[name][:n], rest[name][n:]
        return text

    try:
        as_first_survey(watch.wait_lines(1)[0], "the first survey")
        held = 0
        for k in range(5):
            text = some(first, rng.randrange(300, 3000))
            held += text.count(b"\n") == 0
            step(lambda: append(first, text), f"append {k} cut anywhere", len(text))
        a, b = some(later, rng.randrange(300, 1500)), some(first, rng.randrange(300, 1500))
        step(lambda: (append(later, a), append(first, b)), "two files grown", len(a) + len(b))
        # A packet that the later pass placed, with another byte: in job order the later pass's
        # value is the one kept. Then a line that is skipped. Both read from the start.
        values = texts[later][:texts[later].index(b"\n")].split()
        values[9] = b"%02X" % (int(values[9], 16) ^ 0x5A)
        tail = some(first, rest[first].index(b"\n") + 1)
        step(lambda: append(first, tail + b" ".join(values) + b"\n"), "a later pass's packet")
        # The range's last packet with another byte past its pages, where the next range's
        # first packet placed it: in job order, that one's value is kept.
        SC_S, imagesize = int(info[3].split()[1]), int(info[1].split()[1])
        whole = [l for l in texts[first].split(b"\n") if l.count(b" ") > 100]
        last_line = max(whole, key=lambda l: held_positions(first, l.decode(), SC_S, imagesize)[0])
        values = last_line.split()
        past = 4 + len(held_positions(first, last_line.decode(), SC_S, imagesize))
        values[past] = b"%02X" % (int(values[past], 16) ^ 0x5A)
        conflicts = watch.lines[-1]["bytes"]["conflict"]
        obj = step(lambda: append(first, b" ".join(values) + b"\n"), "a byte past the pages")
        if obj["bytes"]["conflict"] != conflicts + 1:
            fail(f"a byte past the pages: {obj['bytes']['conflict']} bytes in conflict, not "
                 f"{conflicts + 1}")
        step(lambda: append(first, b"C0 00 zz\n"), "a skipped line")
        step(lambda: append(first, some(first, 400)), "after a skipped line")
        step(lambda: writers.pop(first).close(), "a held line's writer gone")
        step(lambda: append(first, some(first, 700)), "after a cut line read as it stood")
        step(lambda: append(last, some(last, 700)), "a file cut when the watch began")
        grown = os.path.join(job, later)
        step(lambda: (writers.pop(later).close(),
                      replace(grown, read(grown, "r") + rest[later].decode())), "renamed over")
        step(lambda: os.truncate(grown, len(read(grown)) // 2), "a file truncated")
        step(lambda: replace(os.path.join(job, "file_info.txt"), "\n".join(info) + "\n"),
             "an entry added")
        step(lambda: append(last, rest.pop(last)), "the rest")
    finally:
        for writer in writers.values():
            writer.close()
        watch.end(signal.SIGTERM)


def no_job_yet(scratch):
    """A JOBDIR that does not exist when the watch starts, then one without file_info.txt, then a
    file_info.txt saved in place (emptied, then a header cut short, then whole), and the dump
    files last: no line, page or metrics file says finished before the job is, each survey that
    cannot read the job says so (status 2, "error", the problem gauge), and --until-finished ends
    0 only on the finished job."""
    source, info = finished_job(scratch, "nojob-source")
    job = os.path.join(scratch, "nojob")
    page = os.path.join(scratch, "nojob.html")
    prom = os.path.join(scratch, "nojob.prom")
    watch = Watch(["--interval=0.2", "--until-finished", "--html=" + page, "--metrics=" + prom,
                   job], cwd=scratch)

    def failed(obj, what, reason):
        if obj.get("finished") is not False or obj.get("status") != 2 or \
                reason not in obj.get("error", {}).get("reason", ""):
            fail(f"no job yet, {what}: not a failed survey ({reason}): {obj}")
        if metric(prom, "imgcover_finished") != "0" or \
                metric(prom, "imgcover_survey_failed") != "1":
            fail(f"no job yet, {what}: the metrics do not say the survey failed")
        if ">not finished<" not in read(page, "r") or 'id="failure"' not in read(page, "r"):
            fail(f"no job yet, {what}: the page does not say the survey failed")

    try:
        failed(watch.wait_lines(1)[0], "no JOBDIR", "No such file or directory")
        # A later survey of a JOBDIR: its problem's file is in it.
        def of_dir(obj):
            return obj.get("error", {}).get("file", "").startswith(job + os.sep)
        failed(surveyed_after(watch, lambda: os.mkdir(job), of_dir, "a survey of the new JOBDIR"),
               "no file_info.txt", "No such file or directory")
        saving = open(os.path.join(job, "file_info.txt"), "w")

        def saved():
            saving.flush()
            os.utime(os.path.join(job, "file_info.txt"))
        failed(surveyed_after(watch, saved, lambda obj: obj.get("error", {}).get("line") == 2,
                              "a survey of an empty file_info.txt"),
               "an empty file_info.txt", "no value")
        saving.write(info.splitlines(keepends=True)[0] + info.splitlines(keepends=True)[1])
        failed(surveyed_after(watch, saved, lambda obj: obj.get("error", {}).get("line") == 3,
                              "a survey of a header cut short"),
               "a header cut short", "no value")
        saving.write("".join(info.splitlines(keepends=True)[2:]))
        saving.close()
        for name in os.listdir(source):
            if name.startswith("dump"):
                shutil.copy(os.path.join(source, name), os.path.join(job, name))
        status, err = watch.end()
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()
    lines = watch.lines
    if status != 0 or [o["finished"] for o in lines] != [False] * (len(lines) - 1) + [True]:
        fail(f"no job yet: status {status}, 'finished' not false until the last line: {lines}")
    if metric(prom, "imgcover_finished") != "1" or metric(prom, "imgcover_survey_failed") != "0":
        fail("no job yet: the last metrics do not say finished")
    if "not finished" in read(page, "r") or 'id="failure"' in read(page, "r"):
        fail("no job yet: the last page does not say finished")


def figures_kept(scratch):
    """A finished job whose file_info.txt is then cut short: the metrics of the failed survey keep
    the last good survey's figures and say that it failed, and count both surveys."""
    job, info = finished_job(scratch, "kept")
    prom = os.path.join(scratch, "kept.prom")
    watch = Watch(["--interval=0.2", "--metrics=" + prom, job], cwd=scratch)
    try:
        watch.wait_lines(1)
        good = {name: metric(prom, name) for name in (
            "imgcover_image_bytes", "imgcover_received_bytes", "imgcover_stretches",
            "imgcover_received_pages")}
        if good["imgcover_received_bytes"] != "20000" or \
                metric(prom, "imgcover_survey_failed") != "0":
            fail(f"figures kept: the fixture's metrics: {read(prom, 'r')}")

        def cut():
            with open(os.path.join(job, "file_info.txt"), "w") as f:
                f.write("".join(info.splitlines(keepends=True)[:2]))
        surveyed_after(watch, cut, failed_for("no value"), "a survey of a header cut short")
        kept = {name: metric(prom, name) for name in good}
        if kept != good or metric(prom, "imgcover_survey_failed") != "1" or \
                metric(prom, "imgcover_finished") != "0" or \
                metric(prom, "imgcover_failed_surveys_total") != "1" or \
                int(metric(prom, "imgcover_surveys_total")) < 2 or \
                float(metric(prom, "imgcover_last_good_survey_timestamp_seconds")) >= \
                float(metric(prom, "imgcover_last_survey_timestamp_seconds")):
            fail(f"figures kept: after a failed survey, {kept} (before {good}):\n"
                 + read(prom, "r"))
        watch.end(signal.SIGTERM)
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()


def freshness(scratch):
    """Two stations, the second's repeat-pass dump coming later: every JSON line says when it was
    surveyed and the newest dump's time of last write (that of the file written last), and each
    station's last delivery moves only when that station brings new copies; the metrics say the
    same."""
    root = os.path.join(scratch, "fresh")
    os.mkdir(root)
    for station in ("north", "south"):
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), os.path.join(root, station))
    late = os.path.join(root, "south", "dump2_0_64_0_127.txt")
    held = read(late)
    os.remove(late)
    prom = os.path.join(root, "f.prom")
    watch = Watch(["--interval=0.2", "--metrics=" + prom, "north", "south"], cwd=root)

    def seconds(text):
        return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) + \
            int(text[20:23]) / 1000

    def newest():
        return max(os.stat(os.path.join(root, d, n)).st_mtime_ns
                   for d in ("north", "south") for n in os.listdir(os.path.join(root, d))
                   if n.startswith("dump")) / 1e9
    try:
        first = watch.wait_lines(1)[0]["fresh"]
        if first["surveyed"] != watch.lines[0]["time"] or \
                abs(seconds(first["newest_dump"]) - newest()) > 0.002 or \
                first["delivered"] != [first["surveyed"]] * 2:
            fail(f"freshness: the first survey's: {first} (newest dump {newest()})")
        time.sleep(0.05)

        def bring():
            with open(late, "wb") as f:
                f.write(held)
        fresh = surveyed_after(watch, bring, lambda obj: obj["fresh"]["delivered"][1] !=
                               first["delivered"][1], "a survey of south's late dump")["fresh"]
        if fresh["delivered"] != [first["delivered"][0], fresh["surveyed"]] or \
                abs(seconds(fresh["newest_dump"]) - newest()) > 0.002:
            fail(f"freshness: after south's late dump: {fresh} (before {first})")
        for k, station in enumerate(("north", "south")):
            got = float(re.search(r'^imgcover_station_last_delivery_timestamp_seconds\{[^}]*'
                                  r'station="' + station + r'"\} (\S+)$', read(prom, "r"),
                                  re.M).group(1))
            if abs(got - seconds(fresh["delivered"][k])) > 0.002:
                fail(f"freshness: the metrics' delivery of {station}: {got}, not {fresh}")
        watch.end(signal.SIGTERM)
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()


def job_dir_replaced(scratch):
    """`rm -rf JOBDIR` and a new JOBDIR, and later a JOBDIR renamed away and another renamed onto
    its name: each is surveyed, and its later changes too."""
    job = os.path.join(scratch, "replaced")
    sample = os.path.join(SOURCE, "examples", "job")
    shutil.copytree(sample, job)
    watch = Watch(["--interval=0.2", job], cwd=scratch)
    try:
        watch.wait_lines(1)
        surveyed_after(watch, lambda: shutil.rmtree(job), failed_for("No such file"),
                       "a survey of no JOBDIR")

        def stretches(n):
            return lambda obj: obj["total"]["stretches"] == n and obj["status"] == 1
        surveyed_after(watch, lambda: shutil.copytree(sample, job), stretches(4),
                       "a survey of the JOBDIR made anew")
        info = read(os.path.join(job, "file_info.txt"), "r").splitlines()
        three = "\n".join(info[:2] + ["numfile 3"] + info[3:7]) + "\n"
        surveyed_after(watch, lambda: replace(os.path.join(job, "file_info.txt"), three),
                       stretches(2), "a survey of a change in the JOBDIR made anew")
        other = job + ".other"
        shutil.copytree(sample, other)

        def swap():
            os.rename(job, job + ".old")
            os.rename(other, job)
        surveyed_after(watch, swap, stretches(4), "a survey of a JOBDIR renamed onto the name")
        surveyed_after(watch, lambda: replace(os.path.join(job, "file_info.txt"), three),
                       stretches(2), "a survey of a change in the JOBDIR renamed onto the name")
    finally:
        watch.end(signal.SIGTERM)


def stations_disagree(scratch):
    """A station whose header comes to disagree with the first station's under --watch: a failed
    survey (status 2, the message) that merges nothing of it; agreeing again, merged again."""
    root = os.path.join(scratch, "disagree")
    os.mkdir(root)
    for name in ("a", "b"):
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), os.path.join(root, name))
    watch = Watch(["--interval=0.2", "a", "b"], cwd=root)
    try:
        first = watch.wait_lines(1)[0]
        info = read(os.path.join(root, "b", "file_info.txt"), "r")
        bigger = info.replace("imagesize 57654", "imagesize 60000")
        if bigger == info:
            fail("stations disagree: the fixture's imagesize is not 57654")
        apart = surveyed_after(watch, lambda: replace(os.path.join(root, "b", "file_info.txt"),
                                                      bigger), lambda obj: obj["status"] == 2,
                               "a survey of b's new header")
        if apart["status"] != 2 or apart["finished"] is not False or \
                "imagesize 60000 differs from imagesize 57654 of the first JOBDIR 'a'" not in \
                apart.get("error", {}).get("reason", "") or apart["stations"][1]["dumps"] != 0:
            fail(f"stations disagree: {apart}")
        surveyed_after(watch, lambda: replace(os.path.join(root, "b", "file_info.txt"), info),
                       lambda obj: without_time(obj) == without_time(first),
                       "a survey of b's header as it was, as the first")
        status, err = watch.end(signal.SIGTERM)
        if "b/file_info.txt: imagesize 60000 differs from imagesize 57654 of the first JOBDIR " \
                "'a'" not in err:
            fail(f"stations disagree: standard error {err}")
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()


def outputs_guarded(scratch):
    """An output that names a dump file, kept off it while file_info.txt is emptied for a moment,
    and a FIFO output without a reader, which blocks no survey."""
    job = os.path.join(scratch, "guarded")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    dump = os.path.join(job, "dump_0_0_0_63.txt")
    kept = read(dump)
    watch = Watch(["--interval=0.2", "--html=" + dump, job], cwd=scratch)
    try:
        watch.wait_lines(1)
        info = os.path.join(job, "file_info.txt")
        text = read(info)
        surveyed_after(watch, lambda: open(info, "w").close(), failed_for("no value"),
                       "a survey of an empty file_info.txt")

        def write_again():
            with open(info, "wb") as f:
                f.write(text)
        surveyed_after(watch, write_again, lambda obj: obj["total"]["stretches"] == 4,
                       "a survey of it written again")
        status, err = watch.end(signal.SIGTERM)
    finally:
        if watch.proc.poll() is None:
            watch.proc.kill()
    if read(dump) != kept:
        fail("outputs guarded: the dump file named by --html was written")
    for message in (dump + ": is the job's dump file dump_0_0_0_63.txt; nothing is written",
                    dump + ": lies in the job directory " + job + ", whose file_info.txt cannot "
                    "be read whole: its dump files are not known; nothing is written"):
        if message not in err:
            fail(f"outputs guarded: no '{message}' in {err}")

    fifo = os.path.join(scratch, "fifo.prom")
    os.mkfifo(fifo)
    watch = Watch(["--interval=0.2", "--metrics=" + fifo, job], cwd=scratch)
    watch.wait_lines(1)
    status, err = watch.end(signal.SIGTERM)
    if status != 2 or err != "imgcover: " + fifo + ": cannot be written: a FIFO that no process " \
            "reads\n":
        fail(f"a FIFO without a reader: status {status}, standard error {err}")


def main():
    scratch = tempfile.mkdtemp(prefix="imgcover-watch.")
    part = sys.argv[4] if len(sys.argv) > 4 else "pass"
    try:
        if part == "job":
            no_job_yet(scratch)
            figures_kept(scratch)
            freshness(scratch)
            job_dir_replaced(scratch)
            stations_disagree(scratch)
            outputs_guarded(scratch)
            print("imgcover watch test: no job yet, a job saved in place, a JOBDIR replaced, "
                  "stations that disagree, outputs guarded")
            return
        if part == "outputs":
            outputs_as_needed(scratch)
            print("imgcover watch test: outputs written as needed, surveys read as needed")
            return
        if part == "read-on":
            read_on(scratch)
            print("imgcover watch test: every survey that read on equals a first survey")
            return
        if part == "cases":
            stations(scratch)
            held_line(scratch)
            cut_left_so(scratch)
            messages(scratch)
            map_cut(scratch)
            own_outputs(scratch)
            if os.path.exists("/proc/self/status"):
                bounded_memory(scratch)
            print("imgcover watch test: three stations with --vote, held lines, SIGTERM, SIGINT, "
                  "messages, the map cut, renamed file_info.txt, own outputs")
            return
        play_a_pass(scratch)
    finally:
        for watch in Watch.started:
            if watch.proc.poll() is None:
                watch.proc.kill()
                watch.proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)


main()
