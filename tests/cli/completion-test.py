#!/usr/bin/env python3
"""completion-test.py TOOL [COMPLETION_FILE [PRESETS_TTL]]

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


def pw_cases(tool, presets_ttl):
    help_text = tool_lines(tool, "--help")
    options = []
    for line in help_text:
        if line.startswith("  -"):
            for word in line.split():
                if not word.startswith("-"):
                    break
                options.append(word.rstrip(","))
    names = [l for l in help_text if l.startswith("names: ")]
    if len(names) != 1 or len(options) < 3:
        sys.exit("no names line or too few options in %s --help" % tool)
    controls = [n.strip() for n in names[0][len("names: "):].split(",")]
    labels = []
    with open(presets_ttl) as f:
        for label in re.findall(r'rdfs:label "([^"]*)"', f.read()):
            if label not in labels:
                labels.append(label)
    w_labels = [l for l in labels if l.lower().startswith("w")]
    if len(labels) < 3 or len(w_labels) < 1:
        sys.exit("too few presets in %s: %s" % (presets_ttl, labels))
    return [
        ("veltrane-pw " + ALL, "veltrane-pw get preset presets set"),
        ("veltrane-pw s" + TAB, "veltrane-pw set"),
        ("veltrane-pw set ba" + TAB, "veltrane-pw set bass="),
        ("veltrane-pw set bass=40% eqL" + TAB, "veltrane-pw set bass=40% eqLow="),
        ("veltrane-pw set " + ALL, "veltrane-pw set " + " ".join(c + "=" for c in controls)),
        ("veltrane-pw set reverbOn=o" + ALL, "veltrane-pw set reverbOn=off on"),
        ("veltrane-pw get eqH" + TAB, "veltrane-pw get eqHigh"),
        ("veltrane-pw get limit " + ALL, "veltrane-pw get limit " + " ".join(controls)),
        # Any case; every label as the shell reads it back: "(Default)" too.
        ("veltrane-pw preset W" + ALL, "veltrane-pw preset " + " ".join(w_labels)),
        ("veltrane-pw preset w" + ALL, "veltrane-pw preset " + " ".join(w_labels)),
        ("veltrane-pw preset " + ALL, "veltrane-pw preset " + " ".join(labels)),
        ("veltrane-pw --ti" + TAB, "veltrane-pw --timeout"),
        ("veltrane-pw -" + ALL, "veltrane-pw " + " ".join(options)),
        ("veltrane-pw --node effect_input.veltrane --timeout 2 pre" + ALL,
         "veltrane-pw --node effect_input.veltrane --timeout 2 preset presets"),
    ]


def main():
    tool = os.path.abspath(sys.argv[1])
    completion = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] != "-" else None
    name = os.path.basename(tool)

    if name == "veltrane-pw":
        return check(tool, name, completion, pw_cases(tool, sys.argv[3]))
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
        control, span, default = line[:16].strip(), line[54:66].strip(), line[67:75].strip()
        if span == "on/off":
            hints[control] = ["on", "off"]
        else:
            low, high_unit = span.split("..")
            high, unit = high_unit.split()
            hints[control] = sorted({low + unit, high + unit, default.replace(" ", "")})
    if len(options) < 5 or len(controls) < 5:
        sys.exit("too few options (%s) or controls (%s) from the tool" % (options, controls))

    return check(tool, name, completion, veltrane_cases(hints, controls, options, help_lines))


def check(tool, name, completion, cases):
    with tempfile.TemporaryDirectory() as work:
        env = {"PATH": os.path.dirname(tool) + ":/usr/bin:/bin", "HOME": work, "TERM": "dumb", "LANG": "C.UTF-8"}
        if completion:
            data = os.path.join(work, "data")
            os.makedirs(os.path.join(data, "bash-completion", "completions"))
            os.symlink(completion, os.path.join(data, "bash-completion", "completions", name))
            env["XDG_DATA_DIRS"] = data
            # The script's own directory first: the loader looks there too.
            env["BASH_COMPLETION_USER_DIR"] = os.path.join(work, "none")
        files = os.path.join(work, "files")
        os.makedirs(os.path.join(files, "takes"))
        for f in ("song.wav", "Voice.FLAC", "mix.opus", "notes.txt", "cover.png"):
            open(os.path.join(files, f), "w").close()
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


def veltrane_cases(hints, controls, options, help_lines):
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
        return cases


if __name__ == "__main__":
    sys.exit(main())
