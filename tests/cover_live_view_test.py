#!/usr/bin/env python3
"""imgcover --watch on a pseudo-terminal of 100 x 30: the view is drawn, then redrawn in place when
the job changes (file_info.txt renamed over with one entry less); a small terminal of the escape
sequences the view uses (cursor up, clear to the end of the line and of the screen) replays the
output, and once a view of the new file_info.txt is drawn (surveys begun before the rename draw the
old one again), the screen must show that view alone: the header, a line per stretch with its
bar, the totals, the request lines and the times. SIGINT ends it with the last survey's status.

usage: cover_live_view_test.py IMGCOVER SOURCE_DIR
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

IMGCOVER, SOURCE = sys.argv[1:3]


def fail(message):
    print("imgcover live view test: " + message, file=sys.stderr)
    sys.exit(1)


def screen_of(output):
    """The screen after `output`: lines of text, as a terminal shows them."""
    rows, row, col = [""], 0, 0
    i = 0
    while i < len(output):
        c = output[i]
        if c == "\x1b":
            m = re.match(r"\x1b\[(\d*)([A-Za-z])", output[i:])
            if not m:
                fail(f"an escape sequence the view should not use: {output[i:i + 8]!r}")
            n, op = int(m.group(1) or 1), m.group(2)
            if op == "A":
                row = max(0, row - n)
            elif op == "K":
                rows[row] = rows[row][:col]
            elif op == "J":
                rows[row] = rows[row][:col]
                del rows[row + 1:]
            else:
                fail(f"an escape sequence the view should not use: {m.group(0)!r}")
            i += len(m.group(0))
            continue
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(rows):
                rows.append("")
        else:
            line = rows[row].ljust(col)
            rows[row] = line[:col] + c + line[col + 1:]
            col += 1
        i += 1
    return [r for r in rows if r != ""] if rows else []


def main():
    scratch = tempfile.mkdtemp(prefix="imgcover-live.")
    try:
        job = os.path.join(scratch, "job")
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(job)
            os.execv(IMGCOVER, [IMGCOVER, "--watch", "--interval=0.2", "."])
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        output = ""

        def read_for(seconds, until=None):
            nonlocal output
            end = time.time() + seconds
            while time.time() < end:
                ready, _, _ = select.select([fd], [], [], 0.1)
                if ready:
                    try:
                        output += os.read(fd, 65536).decode()
                    except OSError:
                        return
                if until is not None and until(output):
                    return

        def views(o):
            """The numfile of each view drawn to its end: its last line, then the screen cleared."""
            ends = len(re.findall(r"ends the watch\)\x1b\[K\r?\n\x1b\[J", o))
            return re.findall(r"imgcover --watch \.: imagesize \d+, numfile (\d+)", o)[:ends]

        read_for(20, lambda o: views(o))
        first = screen_of(output)
        if len(first) != 9 or not first[0].startswith("imgcover --watch .: imagesize 57654"):
            fail(f"the first view: {first}")
        drawn = len(output)
        with open(os.path.join(job, "file_info.txt")) as f:
            info = f.read().splitlines()
        with open(os.path.join(job, "new"), "w") as f:
            f.write("\n".join(info[:2] + ["numfile 4"] + info[3:8]) + "\n")
        os.replace(os.path.join(job, "new"), os.path.join(job, "file_info.txt"))
        # Surveys begun before the rename draw the old job again; one begins after it.
        read_for(20, lambda o: views(o)[-1] == "4")
        if views(output)[-1] != "4" or set(views(output)[:-1]) != {"5"}:
            fail(f"the views drawn, by numfile: {views(output)}")
        redraw = output[drawn:]
        if not redraw.startswith("\r\x1b[9A"):
            fail(f"the view is not redrawn in place: {redraw[:20]!r}")
        screen = screen_of(output)
        expected = [
            r"imgcover --watch \.: imagesize 57654, numfile 4, SC_S 0",
            r"0:0-0:63 +\[#{51}\.{3}\]  96\.04 %  4 lacked",
            r"0:64-0:127 +\[#{53}\.\]  99\.01 %  1 lacked",
            r"0:128-0:191 +\[#{51}\.{3}\]  95\.05 %  5 lacked",
            r"bytes: 82\.56 % received, 1551 lacked, 8501 not covered, 0 in conflict, 0 settled",
            r"pages: 176 of 226 received, 16 lacked, 34 not covered, 0 in conflict; 3 stretches",
            r"1 request line, 0 problems; last change \d\d:\d\d:\d\d UTC, surveyed \d\d:\d\d:\d\d UTC",
            r"not finished \(Ctrl\+C ends the watch\)",
        ]
        if len(screen) != len(expected) or not all(
                re.fullmatch(e, s) for e, s in zip(expected, screen)):
            fail("the screen after the change:\n" + "\n".join(screen))
        os.kill(pid, signal.SIGINT)
        _, status = os.waitpid(pid, 0)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
            fail(f"SIGINT: wait status {status}, not an exit with status 1")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("imgcover live view test: drawn, redrawn in place, ended by SIGINT")


main()
