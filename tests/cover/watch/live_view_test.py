#!/usr/bin/env python3
"""imgcover --watch on pseudo-terminals, whose output a small terminal of the escape sequences the
view uses (cursor up, clear to the end of the line and of the screen) replays, scrolling at its
bottom row as a terminal does:

- 100 x 30: the view is drawn, then redrawn in place when the job changes (file_info.txt renamed
  over with one entry less), and once a view of the new file_info.txt is drawn (surveys begun
  before the rename draw the old one again), the screen must show that view alone: the header, a
  line per stretch with its bar, the totals, the request lines and the times. SIGINT ends it with
  the last survey's status, below the view.
- 60 x 10, a job of 40 stretches whose last 20 dumps come one by one: after each the view shows
  that stretch first, and after the 20 surveys the terminal has scrolled no line.

usage: live_view_test.py IMGCOVER DUMPGEN SOURCE_DIR
"""
import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import signal
import struct
import sys
import tempfile
import termios
import time

IMGCOVER, DUMPGEN, SOURCE = sys.argv[1:4]


def fail(message):
    print("imgcover live view test: " + message, file=sys.stderr)
    sys.exit(1)


class Terminal:
    """A terminal of `rows` rows: the text on it and the lines scrolled off its top."""

    def __init__(self, rows):
        self.rows, self.text, self.row, self.col, self.scrolled = rows, [""] * rows, 0, 0, 0

    def play(self, output):
        i = 0
        while i < len(output):
            c = output[i]
            if c == "\x1b":
                m = re.match(r"\x1b\[(\d*)([A-Za-z])", output[i:])
                if not m:
                    fail(f"an escape sequence the view should not use: {output[i:i + 8]!r}")
                n, op = int(m.group(1) or 1), m.group(2)
                if op == "A":
                    self.row = max(0, self.row - n)
                elif op == "K":
                    self.text[self.row] = self.text[self.row][:self.col]
                elif op == "J":
                    self.text[self.row] = self.text[self.row][:self.col]
                    self.text[self.row + 1:] = [""] * (self.rows - self.row - 1)
                else:
                    fail(f"an escape sequence the view should not use: {m.group(0)!r}")
                i += len(m.group(0))
                continue
            if c == "\r":
                self.col = 0
            elif c == "\n":
                if self.row + 1 < self.rows:
                    self.row += 1
                else:
                    self.text = self.text[1:] + [""]
                    self.scrolled += 1
            else:
                line = self.text[self.row].ljust(self.col)
                self.text[self.row] = line[:self.col] + c + line[self.col + 1:]
                self.col += 1
            i += 1

    def lines(self):
        """The rows that hold text."""
        return [r for r in self.text if r != ""]


def screen_of(output, rows=30):
    terminal = Terminal(rows)
    terminal.play(output)
    return terminal.lines()


def start(job, rows, columns, *args):
    """imgcover --watch on a pseudo-terminal of `columns` x `rows` in `job`: its pid and the fd."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(job)
        os.execv(IMGCOVER, [IMGCOVER, "--watch", *args, "."])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return pid, fd


def read_for(fd, output, seconds, until):
    """`output` and what `fd` gives until `until(output)` or for `seconds`."""
    end = time.time() + seconds
    while time.time() < end and not until(output):
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                output += os.read(fd, 65536).decode()
            except OSError:
                break
    return output


def small_terminal(scratch):
    job = os.path.join(scratch, "small")
    with open(os.path.join(scratch, "input"), "wb") as f:
        f.write(bytes(range(256)) * 160)
    subprocess.run([DUMPGEN, "--pages", "4", "--loss", "0.2", "--seed", "7",
                    os.path.join(scratch, "input"), job], check=True, stdout=subprocess.DEVNULL)
    held = {}
    for k in range(20, 40):
        name = os.path.join(job, f"dump_0_{4 * k}_0_{4 * k + 3}.txt")
        with open(name) as f:
            held[k] = f.read()
        open(name, "w").close()
    pid, fd = start(job, 10, 60, "--interval=0.1")
    terminal = Terminal(10)
    output = ""

    def drawn(o):
        return o.endswith("\x1b[J")

    try:
        output = read_for(fd, output, 20, drawn)
        terminal.play(output)
        if not drawn(output) or len(terminal.lines()) != 10:
            fail(f"the first view on 60 x 10: {terminal.lines()}")
        for k in range(20, 40):
            with open(os.path.join(job, f"dump_0_{4 * k}_0_{4 * k + 3}.txt"), "a") as f:
                f.write(held[k])
            stretch = f"0:{4 * k}-0:{4 * k + 3} "

            def shows(o):
                return drawn(o) and screen_of(output + o, 10)[1].startswith(stretch)
            more = read_for(fd, "", 20, shows)
            terminal.play(more)
            output += more
            lines = terminal.lines()
            if not shows(more) or len(lines) != 10 or any(len(line) >= 60 for line in lines):
                fail(f"after the dump of {stretch}on 60 x 10:\n" + "\n".join(lines))
        if terminal.scrolled != 0:
            fail(f"20 surveys on 60 x 10 scrolled {terminal.scrolled} lines")
    finally:
        os.kill(pid, signal.SIGINT)
        os.waitpid(pid, 0)


def main():
    scratch = tempfile.mkdtemp(prefix="imgcover-live.")
    try:
        job = os.path.join(scratch, "job")
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
        pid, fd = start(job, 30, 100, "--interval=0.2")
        output = ""

        def views(o):
            """The numfile of each view drawn to its end: its last line, then the screen cleared."""
            ends = len(re.findall(r"ends the watch\)\x1b\[K\x1b\[J", o))
            return re.findall(r"imgcover --watch \.: imagesize \d+, numfile (\d+)", o)[:ends]

        output = read_for(fd, output, 20, views)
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
        output = read_for(fd, output, 20, lambda o: views(o)[-1] == "4")
        if views(output)[-1] != "4" or set(views(output)[:-1]) != {"5"}:
            fail(f"the views drawn, by numfile: {views(output)}")
        redraw = output[drawn:]
        if not redraw.startswith("\r\x1b[8A"):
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
        output = read_for(fd, output, 1, lambda o: False)
        if not output.endswith("\x1b[J\r\n"):
            fail(f"the watch does not end below its view: {output[-20:]!r}")
        small_terminal(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("imgcover live view test: drawn, redrawn in place, ended by SIGINT; 20 surveys on a "
          "small terminal, the newest stretch first, nothing scrolled")


main()
