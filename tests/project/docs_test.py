#!/usr/bin/env python3
"""The manual pages against the code. Checks that:

- every manual page formats without a single groff warning;
- every message text in the sources of a program stands in its manual: the string literals of
  its files (adjacent literals joined), cut at their conversions and line ends, each piece that
  holds two words or more (all of imgrebuild's, whose every literal is a message); left out are
  the usage text (checked by its options below), static_assert's texts, and the files that write
  a format for another program (the page, the mapfile, the gauges, the map's drawn labels);
- every message that a manual lists (the bold text of each tag in its section of messages:
  DIAGNOSTICS, or imgrebuild's TRANSCRIPT) still stands in its program's sources;
- every option that a program's --help lists stands in its manual, and every option that the
  OPTIONS section of its manual describes is one that --help lists (read from the page's source);
- the pages' title lines name the version that the programs print;
- docs/developing.md lists the packages that tools/install-deps.sh installs.
The checks against a page as text need groff; without it the others run, and the test then ends
with status 77 (skipped) when they pass, but fails in CI (CI=true).

usage: docs_test.py SOURCE_DIR NAME=PROGRAM... (each program of the table below, by its name)
"""
import glob
import os
import re
import shutil
import subprocess
import sys

failed = False


def fail(text):
    global failed
    print(f"docs test: {text}", file=sys.stderr)
    failed = True


# Each program: its manual, its sources (folders searched through), the files that write a
# format for another program rather than messages, and the section of the manual that lists
# its messages.
PROGRAMS = {
    "imgrebuild": ("docs/imgrebuild.1", ["src/rebuild"], [], "TRANSCRIPT"),
    "imgcover": ("docs/imgcover.1", ["src/cover"],
                 ["html_report.cpp", "html_script.cpp", "html_page.cpp", "mapfile.cpp", "metrics.cpp",
                  "coverage_map.cpp"],
                 "DIAGNOSTICS"),
    "dumpgen": ("docs/dumpgen.1", ["tools/dumpgen"], [], "DIAGNOSTICS"),
    "imgjob": ("docs/imgjob.1", ["src/jobfile"], [], "DIAGNOSTICS"),
}

# A conversion of printf(), or an escaped line end or tab: where a message's fixed text breaks.
BREAK = re.compile(r"%[-+ #0-9.*]*(?:hh|h|ll|l|z|j|t)?[diouxXcsfgeEp]|\\r\\n|\\n|\\r|\\t")


def literals(code):
    """The string literals of C++ code, in order, as written (escapes kept), those next to each
    other or added with + joined, without those of comments, character literals, #include lines
    and static_assert."""
    found = []  # [text, end offset]
    i, n = 0, len(code)
    statement = 0  # where the current statement began
    while i < n:
        if code.startswith("//", i) or code.startswith("#include", i):
            j = code.find("\n", i)
            i = n if j < 0 else j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif code[i] == "'":
            j = i + 1
            while j < n and code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
        elif code.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', code[i:])
            end = code.index(")" + m.group(1) + '"', i)
            found.append([code[i + m.end():end], end + len(m.group(1)) + 2])
            i = found[-1][1]
        elif code[i] == '"':
            j = i + 1
            while code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            text = code[i + 1:j]
            if "static_assert" in code[statement:i]:
                pass
            elif found and code[found[-1][1]:i].strip(" \n+") == "":
                found[-1] = [found[-1][0] + text, j + 1]
            else:
                found.append([text, j + 1])
            i = j + 1
        else:
            if code[i] in ";{}":
                statement = i + 1
            i += 1
    return [text for text, _ in found]


def pieces(literal):
    """The fixed pieces of a message: cut at conversions and line ends, blanks squeezed,
    without blanks and :;,. at either end."""
    result = []
    for piece in BREAK.split(literal):
        piece = piece.replace('\\"', '"').replace("\\\\", "\\")
        piece = " ".join(piece.split()).strip(" :;,.'\"()")
        if piece:
            result.append(piece)
    return result


def render(page):
    """A manual page as plain text on one line, blanks squeezed, no hyphenation."""
    text = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=250n", "-rHY=0", page],
                          capture_output=True, text=True, check=True).stdout
    return " ".join(text.split())


def roff_text(text):
    """The text of roff source without its escapes, as -Tascii prints it."""
    for escape, char in ((r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\&", ""),
                         (r"\(mu", "x"), (r"\e", "\\"), (r"\ ", " ")):
        text = text.replace(escape, char)
    return text


def macro_args(line):
    """The arguments of a roff macro line, as roff splits them (double quotes group)."""
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', line)]


def bold_texts(line):
    """The bold pieces of a tag line: the bold parts of the arguments of .B, .BI, .IB, .BR and
    .RB, and the \\fB runs of any line, each cut where a name, a number or a reason of its own
    joins it."""
    m = re.match(r"\.(B|BI|IB|BR|RB)(?:\s+(.*))?$", line)
    if m:
        fonts, args = m.group(1), macro_args(m.group(2) or "")
        if fonts == "B":  # .B sets all its arguments in bold, blanks between
            args = [" ".join(args)]
        segments = [(fonts[k % len(fonts)], arg) for k, arg in enumerate(args)]
    else:
        segments = [("R", line)]
    bold = []
    for font, text in segments:
        # Font changes within an argument: \fB, \fI, \fR, \fP (back to the argument's font).
        for k, part in enumerate(re.split(r"\\f([BIRP])", text)):
            if k % 2 == 1:
                font = m.group(1)[0] if part == "P" and m else part
            elif font == "B" and part:
                bold.append(part)
    result = []
    for text in bold:
        # A message is put together from a file's name, its reason and numbers: the pieces
        # between them are the code's literals.
        for piece in re.split(r": |; |[()]|-?[0-9]+", roff_text(text)):
            piece = " ".join(piece.split()).strip(" :;,.'\"")
            if re.search(r"[A-Za-z]", piece):
                result.append(piece)
    return result


def listed_messages(page, section):
    """The tags of the .TP items of a section of a manual page: each tag's bold pieces."""
    listed, inside, tag_next = [], False, False
    with open(page, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(".SH"):
                inside = macro_args(line[3:]) == section.split()
                continue
            if not inside:
                continue
            if line in (".TP", ".TQ"):
                tag_next = True
            elif tag_next:
                tag_next = False
                listed.append((line, bold_texts(line)))
    return listed


def page_options(page):
    """The options that the OPTIONS section of a manual page describes: each "-x" and "--name"
    of the tags of its .TP items, from the page's source."""
    options = set()
    for line, _ in listed_messages(page, "OPTIONS"):
        options.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", roff_text(line)))
    return options


def help_options(text):
    """The options that a --help text lists: the first column of its lines that begin with
    blanks and an option ("  -h, --help  print..."), and another name given there as "(also
    -h)"; not the options its descriptions name."""
    options = set()
    for line in text.splitlines():
        if re.match(r" +-", line):
            column = line.strip().split("  ")[0]
            options.update(re.findall(r"(?:^|[ ,])(--?[a-z][a-z-]*)", column))
            options.update(re.findall(r"\(also (--?[a-z][a-z-]*)\)", line))
    return options


def main():
    source = sys.argv[1]
    binaries = dict(arg.split("=", 1) for arg in sys.argv[2:])
    if sorted(binaries) != sorted(PROGRAMS):
        fail(f"give the programs {sorted(PROGRAMS)}, not {sorted(binaries)}")
        return 1
    have_groff = shutil.which("groff") is not None
    if not have_groff and os.environ.get("CI") == "true":
        fail("groff is not installed, and CI needs it")
    version = subprocess.run([binaries["dumpgen"], "--version"], capture_output=True, text=True).stdout
    m = re.match(r"dumpgen ([0-9][^ \n]*)\n", version)
    if not m:
        fail("dumpgen --version prints no version")
    for program, (page, folders, formats, section) in PROGRAMS.items():
        page = os.path.join(source, page)
        manual = None  # the page as text, where groff formats it
        if have_groff:
            warnings = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True,
                                      text=True)
            if warnings.returncode != 0 or warnings.stderr:
                fail(f"groff warns on {page}: {warnings.stderr}")
            manual = render(page)
            if len(manual) < 5000:
                fail(f"{page} as text has {len(manual)} characters: too short to check against")
        with open(page, encoding="utf-8") as f:
            title = f.readline()
        if m and f'"{program} {m.group(1)}"' not in title and \
                f'"imgrebuild {m.group(1)}"' not in title:
            fail(f"the title line of {page} does not name version {m.group(1)}")

        shown = subprocess.run([binaries[program], "--help"], capture_output=True,
                               text=True).stdout
        # The lines of --help, and of its options the help beside them: a table of flags holds
        # them in pieces, which are held to the manual by the options below, not as messages.
        help_lines = set()
        for line in shown.splitlines():
            help_lines.update(pieces(line))
            described_here = re.match(r"\s+(?:-\w, )?-\S*\s+(.*)", line)
            if described_here:
                help_lines.update(pieces(described_here.group(1)))

        # Each message text of the sources in the manual.
        files = sorted(f for folder in folders
                       for f in glob.glob(os.path.join(source, folder, "**", "*.[ch]*"),
                                          recursive=True)
                       if os.path.basename(f) not in formats)
        code_text = []  # each literal as written
        count = 0
        for path in files:
            with open(path, encoding="utf-8") as f:
                for literal in literals(f.read()):
                    if literal.startswith("Usage: "):
                        continue
                    code_text.append(literal.replace('\\"', '"'))
                    if pieces(literal) and all(p in help_lines for p in pieces(literal)):
                        continue
                    for piece in pieces(literal):
                        if program != "imgrebuild" and not re.search(r"[A-Za-z]+ [A-Za-z]+",
                                                                     piece):
                            continue
                        count += 1
                        if manual is not None and piece not in manual:
                            fail(f"{os.path.relpath(page, source)} does not document "
                                 f"'{piece}' ({os.path.relpath(path, source)})")
        if count < 10:
            fail(f"found only {count} message texts in the sources of {program}")

        # Each message that the manual lists still in the sources.
        joined = "\n".join(code_text)
        listed = listed_messages(page, section)
        if len(listed) < 10:
            fail(f"{page} lists only {len(listed)} messages under {section}")
        for line, texts in listed:
            for text in texts:
                if text not in joined:
                    fail(f"{os.path.relpath(page, source)} lists '{text}', which "
                         f"{program} no longer prints ({line})")

        # Each option of --help in the manual.
        options = sorted(set(re.findall(r"^ +(?:-\w, )?(--[a-z][a-z-]*)", shown, re.M)))
        if len(options) < 2:
            fail(f"found only {len(options)} options in {program} --help")
        for option in options:
            if manual is not None and option not in manual:
                fail(f"{os.path.relpath(page, source)} does not document {option}")
        # Each option that the manual describes in --help: one dropped from the help fails here.
        described, listed_options = page_options(page), help_options(shown)
        if len(described) < 3:
            fail(f"found only {sorted(described)} in the OPTIONS of {page}")
        for option in sorted(described - listed_options):
            fail(f"{program} --help does not list {option}, which "
                 f"{os.path.relpath(page, source)} describes")

    # The packages that docs/developing.md says tools/install-deps.sh installs.
    with open(os.path.join(source, "tools/install-deps.sh"), encoding="utf-8") as f:
        m = re.search(r"^packages=\(([^)]*)\)", f.read(), re.M)
    script = sorted(m.group(1).split()) if m else []
    with open(os.path.join(source, "docs/developing.md"), encoding="utf-8") as f:
        m = re.search(r"does nothing when it has them all:(.*?)\.\n", f.read(), re.S)
    guide = sorted(re.findall(r"`([^`]+)`", m.group(1))) if m else []
    if len(script) < 5:
        fail("found no package list in tools/install-deps.sh")
    if script != guide:
        fail(f"docs/developing.md lists the packages {guide}, tools/install-deps.sh {script}")
    if failed:
        return 1
    if not have_groff:
        print("docs test: skipped the checks of the pages as text: groff is not installed "
              "(Debian package groff)")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
