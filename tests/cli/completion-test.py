#!/usr/bin/env python3
"""completion-test.py TOOL [COMPLETION_FILE]

Types command lines into an interactive bash on a pseudo-terminal and checks
what completion makes of them: Tab for a single completion, M-* (readline's
insert-completions) for the whole list. bash-completion's own loader finds the
script: COMPLETION_FILE is put in a private data directory for it, and without
one the installed script is found where the system keeps completions. The
expected names come from TOOL itself (--help, --list), not from a copy here.
"""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

TAB = "\t"
ALL = "\x1b*"  # insert-completions
DEADLINE_S = 60


def tool_lines(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout.splitlines()


def run_bash(lines, cwd, env):
    """Each line is typed, completed, then echoed with a RESULT: prefix."""
    script = ""
    for text in lines:
        # C-a goes to the start of the line, so the completed line becomes
        # the argument of echo; C-e and Enter run it.
        script += text + "\x01echo RESULT:\x05\r"
    script += "exit\r"
    rc = os.path.join(os.path.dirname(cwd), "bashrc-test")
    with open(rc, "w") as f:
        f.write("source /usr/share/bash-completion/bash_completion\n"
                "PS1='$ '\n"
                "bind 'set bell-style none'\n")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve("/bin/bash", ["bash", "--noprofile", "--rcfile", rc, "-i"], env)
    os.write(fd, script.encode())
    output = b""
    deadline = time.monotonic() + DEADLINE_S
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            sys.exit("bash did not finish within %d s; its output:\n%s" % (DEADLINE_S, output.decode(errors="replace")))
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the terminal's other side closed
            break
        if not chunk:
            break
        output += chunk
    os.waitpid(pid, 0)
    text = output.decode(errors="replace")
    results = [line.rstrip("\r")[len("RESULT:"):] for line in text.split("\n") if line.startswith("RESULT:")]
    if len(results) != len(lines):
        sys.exit("expected %d results, got %d; bash's output:\n%s" % (len(lines), len(results), text))
    return results


def main():
    tool = os.path.abspath(sys.argv[1])
    completion = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None

    help_lines = [l for l in tool_lines(tool, "--help") if l.startswith("  -")]
    options = []
    for line in help_lines:
        for word in line.split():
            if not word.startswith("-"):
                break
            options.append(word.rstrip(","))
    # --list's columns: name, meaning, range, default, current value.
    listing = tool_lines(tool, "--list")[1:]
    controls = [l.split()[0] for l in listing]
    hints = {}
    for line in listing:
        name, span, default = line[:16].strip(), line[54:66].strip(), line[67:75].strip()
        if span == "on/off":
            hints[name] = ["on", "off"]
        else:
            low, high_unit = span.split("..")
            high, unit = high_unit.split()
            hints[name] = sorted({low + unit, high + unit, default.replace(" ", "")})
    if len(options) < 5 or len(controls) < 5:
        sys.exit("too few options (%s) or controls (%s) from the tool" % (options, controls))

    with tempfile.TemporaryDirectory() as work:
        env = {"PATH": os.path.dirname(tool) + ":/usr/bin:/bin", "HOME": work, "TERM": "dumb", "LANG": "C.UTF-8"}
        if completion:
            data = os.path.join(work, "data")
            os.makedirs(os.path.join(data, "bash-completion", "completions"))
            os.symlink(completion, os.path.join(data, "bash-completion", "completions", "veltrane"))
            env["XDG_DATA_DIRS"] = data
            # The script's own directory first: the loader looks there too.
            env["BASH_COMPLETION_USER_DIR"] = os.path.join(work, "none")
        files = os.path.join(work, "files")
        os.makedirs(os.path.join(files, "takes"))
        for name in ("song.wav", "Voice.FLAC", "mix.opus", "notes.txt", "cover.png"):
            open(os.path.join(files, name), "w").close()

        b_controls = sorted(c for c in controls if c.startswith("b"))
        cases = [
            # (typed, expected line)
            ("veltrane --set ba" + TAB, "veltrane --set bass="),
            ("veltrane --set=eqL" + TAB, "veltrane --set=eqLow="),
            ("veltrane --set b" + ALL, "veltrane --set " + " ".join(c + "=" for c in b_controls)),
            ("veltrane --set " + ALL, "veltrane --set " + " ".join(sorted(c + "=" for c in controls))),
            ("veltrane --set eqOn=o" + ALL, "veltrane --set eqOn=off on"),
            ("veltrane --set eqLow=+" + TAB, "veltrane --set eqLow=+10dB"),
            ("veltrane --thr" + TAB, "veltrane --threads"),
            ("veltrane -" + ALL, "veltrane " + " ".join(sorted(set(options)))),
            ("veltrane --bits " + ALL, "veltrane --bits 16 24 32 float"),
            # An argument of words or a file name: both offered.
            ] + ([("veltrane --report " + ALL, "veltrane --report Voice.FLAC cover.png json mix.opus notes.txt song.wav takes")]
                 if any(l.split()[:2] == ["--report", "json|FILE"] for l in help_lines) else []) + [
            ("veltrane --type=o" + ALL, "veltrane --type=ogg opus"),
            ("veltrane " + ALL, "veltrane Voice.FLAC mix.opus song.wav takes"),
            ("veltrane --output-dir out --jobs 2 " + ALL, "veltrane --output-dir out --jobs 2 Voice.FLAC mix.opus song.wav takes"),
            ("veltrane --output-dir " + ALL, "veltrane --output-dir takes"),
            ("veltrane --settings n" + TAB, "veltrane --settings notes.txt"),
            ("veltrane -- " + ALL, "veltrane -- Voice.FLAC mix.opus song.wav takes"),
        ]
        # After NAME=: the ends of its range and its default, in its unit.
        cases += [("veltrane --set %s=" % name + ALL, "veltrane --set %s=" % name + " ".join(values))
                  for name, values in sorted(hints.items())]
        results = run_bash([typed for typed, _ in cases], files, env)

    failures = 0
    for (typed, expected), got in zip(cases, results):
        got = re.sub(r"\s+", " ", got).strip()
        # A list comes in readline's order; compare it as a sorted one.
        if sorted(got.replace("=", "= ").split()) != sorted(expected.replace("=", "= ").split()):
            failures += 1
            print("FAIL %r\n  expected: %s\n  got:      %s" % (typed, expected, got))
    print("%d of %d completions as expected" % (len(cases) - failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
