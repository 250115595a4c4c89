#!/usr/bin/env python3
"""The README's commands, run as a reader runs them.

Runs every block of README.md fenced `sh`, in order, in one bash session, in a scratch directory
that stands for a clone: `build` is the build tree, `examples` the sample, and the commands that
build (`cmake`, `tools/install-deps.sh`) do nothing, for the build is done; `cmake --build`
still fails on a target that the build tree does not have. Each block must end with status 0
(or the status its fence gives, as in "```sh exit-status=1") and print nothing on standard
error; a `text` block after it (before the next block that is run) must be exactly what it
printed on standard output, CRs left out, where a line "..." stands for any number of lines. Blocks fenced otherwise (`shell`,
`bat`, `text` alone) are not run here. Each block begins in the clone, up to the one that puts
the tools on the PATH (`export PATH=`); each block after it begins in an empty directory outside
the clone, for from there on the commands run from any directory.

With --cmd, runs the blocks fenced `bat` instead, for the Windows package: each in turn as a
batch file, in PACKAGE_DIR (the unpacked ZIP's folder), by `cmd /c` under EMULATOR (Wine), each
to end with status 0 and to print what a `text` block after it shows.

usage: readme_test.py SOURCE_DIR BUILD_DIR
       readme_test.py --cmd SOURCE_DIR PACKAGE_DIR EMULATOR...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")


def blocks(readme):
    """The fenced blocks of a Markdown text: (language, info, text, first line number)."""
    found, inside = [], None
    for number, line in enumerate(readme.split("\n"), 1):
        match = FENCE.match(line)
        if inside is None:
            if match:
                inside = (match.group(1), match.group(2).strip(), [], number)
        elif line == "```":
            found.append((inside[0], inside[1], "\n".join(inside[2]) + "\n", inside[3]))
            inside = None
        else:
            inside[2].append(line)
    if inside is not None:
        raise SystemExit(f"readme test: the block of line {inside[3]} is never closed")
    return found


def runs(readme, kind="sh"):
    """The blocks to run: (command, expected status, expected outputs, line number). A `text`
    block shows what the nearest `sh` or `bat` block before it prints (blocks that are not run,
    `shell`, may stand between them)."""
    result = []
    owner = None  # the last block run, of any kind
    for language, info, text, number in blocks(readme):
        if language == "text":
            if owner is not None and owner[0] == kind:
                owner[1][2].append(text)
            continue
        if language not in ("sh", "bat"):
            continue
        status = 0
        if info:
            match = re.fullmatch(r"exit-status=(\d+)", info)
            if not match:
                raise SystemExit(f"readme test: line {number}: unknown fence info '{info}'")
            status = int(match.group(1))
        entry = (text, status, [], number)
        owner = (language, entry)
        if language == kind:
            result.append(entry)
    return result


def pattern(shown):
    """A regular expression of a shown output, "..." lines standing for any lines."""
    parts = []
    for line in shown.split("\n")[:-1]:
        parts.append(r"(?:.*\n)*?" if line == "..." else re.escape(line) + r"\n")
    return re.compile("".join(parts))


def shown_as_printed(where, shown, out):
    """True when every block shown after a command is what it printed; else says so."""
    for text in shown:
        if not pattern(text).fullmatch(out):
            print(f"readme test: {where}: the output shown after it is not what it prints; "
                  f"it prints:\n{out}", file=sys.stderr)
            return False
    return True


def fake_clone(scratch, source, build):
    """A directory that stands for a clone whose build is done; returns it and the stubs' dir."""
    clone = os.path.join(scratch, "clone")
    stubs = os.path.join(scratch, "stubs")
    os.makedirs(os.path.join(clone, "tools"))
    os.makedirs(stubs)
    os.symlink(build, os.path.join(clone, "build"))
    os.symlink(os.path.join(source, "examples"), os.path.join(clone, "examples"))
    os.symlink(os.path.join(source, "docs"), os.path.join(clone, "docs"))
    with open(os.path.join(clone, "tools", "install-deps.sh"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    real_cmake = shutil.which("cmake") or "cmake"
    # cmake: configuring does nothing; a build of a target checks that the build tree has it.
    with open(os.path.join(stubs, "cmake"), "w") as f:
        f.write(f"""#!/usr/bin/env bash
[[ $1 == --build ]] || exit 0
while (( $# )); do
  if [[ $1 == --target ]]; then
    targets=$("{real_cmake}" --build "{build}" --target help)
    grep -qE "^\\.\\.\\. $2( |$)" <<<"$targets" ||
      {{ echo "cmake stub: the build tree has no target $2" >&2; exit 1; }}
  fi
  shift
done
""")
    os.chmod(os.path.join(clone, "tools", "install-deps.sh"), 0o755)
    os.chmod(os.path.join(stubs, "cmake"), 0o755)
    return clone, stubs


def run_cmd(source, package, emulator):
    """The README's cmd.exe blocks, run in the unpacked Windows package."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        commands = runs(f.read(), "bat")
    if not commands:
        raise SystemExit("readme test: no bat block in README.md")
    failed = False
    for n, (command, status, shown, number) in enumerate(commands):
        # A batch file as Windows keeps one, its commands not echoed.
        script = os.path.join(package, f"readme{n}.bat")
        with open(script, "w", encoding="utf-8", newline="\r\n") as f:
            f.write("@echo off\n" + command)
        done = subprocess.run(emulator + ["cmd", "/c", f"readme{n}.bat"], cwd=package,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out = done.stdout.decode("utf-8", "replace").replace("\r", "")
        where = f"README.md line {number}"
        if done.returncode != status:
            print(f"readme test: {where}: status {done.returncode}, not {status}:\n{out}"
                  f"{done.stderr.decode('utf-8', 'replace')}", file=sys.stderr)
            failed = True
        failed |= not shown_as_printed(where, shown, out)
    if failed:
        return 1
    print(f"readme test: {len(commands)} cmd.exe blocks ran as README.md shows them")
    return 0


def main():
    if sys.argv[1] == "--cmd":
        return run_cmd(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), sys.argv[4:])
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    commands = runs(readme)
    if len(commands) < 5:
        raise SystemExit(f"readme test: only {len(commands)} sh blocks in README.md")
    failed = False
    with tempfile.TemporaryDirectory(prefix="imgrebuild-readme.") as scratch:
        clone, stubs = fake_clone(scratch, source, build)
        env = {"PATH": stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               "HOME": scratch, "TMPDIR": scratch, "LC_ALL": "C.UTF-8"}
        # One session, so that what a block sets stays for the next; each block's streams and
        # status go to files of its own.
        driver = []
        start = clone
        for n, (command, _, _, _) in enumerate(commands):
            path = os.path.join(scratch, f"block{n}.sh")
            with open(path, "w") as f:
                f.write(command)
            driver.append(f'cd {start}; source {path} >{scratch}/out{n} 2>{scratch}/err{n} '
                          f'</dev/null; echo $? >{scratch}/status{n}')
            if command.startswith("export PATH="):
                start = os.path.join(scratch, "elsewhere")
                os.mkdir(start)
        subprocess.run(["bash", "--noprofile", "--norc", "-c", "\n".join(driver)], cwd=clone,
                       env=env, timeout=300, check=False)
        for n, (command, status, shown, number) in enumerate(commands):
            where = f"README.md line {number}"
            try:
                with open(f"{scratch}/status{n}") as f:
                    got = int(f.read())
                with open(f"{scratch}/out{n}", encoding="utf-8", errors="replace") as f:
                    out = f.read().replace("\r", "")
                with open(f"{scratch}/err{n}", encoding="utf-8", errors="replace") as f:
                    err = f.read()
            except (OSError, ValueError):
                print(f"readme test: {where}: the block did not run", file=sys.stderr)
                failed = True
                continue
            if got != status:
                print(f"readme test: {where}: status {got}, not {status}:\n{command}{err}",
                      file=sys.stderr)
                failed = True
            if err:
                print(f"readme test: {where}: printed on standard error:\n{err}", file=sys.stderr)
                failed = True
            failed |= not shown_as_printed(where, shown, out)
    if failed:
        return 1
    print(f"readme test: {len(commands)} blocks ran as README.md shows them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
