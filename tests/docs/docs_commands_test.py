#!/usr/bin/python3
"""What README.md and docs/ show holds for the programs and scripts as they
are: every program a line of their code blocks runs shows its usage with
--help; every option a line shows for a program or a Python benchmark is in
its --help, and for a script in the script's usage (what it prints for a bad
argument or --help, where that starts nothing) or else its text; every
file of the source tree that a line names exists; README links every file
of docs/, and every link in them leads to a file.

  docs_commands_test.py SOURCE_DIR NAME=PROGRAM...

NAME is a program's name as the docs write it (tarnwick-720, ...), PROGRAM
its path in the build.
"""

import os
import re
import subprocess
import sys

# Scripts whose usage can be had without their starting anything: the
# arguments that make them print it, and the exit code they give then.
SCRIPT_USAGES = {
    "setup.sh": (["--no-such-purpose"], 2),
    "build.sh": (["--help"], 0),
    "fresh-root-check.sh": (["--no-such-option"], 2),
    "fuzz.sh": (["--help"], 0),
}
SOURCE_FOLDERS = ("benchmarks/", "cmake/", "docs/", "harness/", "packaging/", "scripts/", "tests/", "tools/",
                  "web/", "shader/", "timing/")


def doc_files(source):
    docs = os.path.join(source, "docs")
    return [os.path.join(source, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


def command_lines(path):
    """The command lines of a Markdown file's code blocks (indented or fenced),
    continuations joined, comments dropped: (line number, words)."""
    lines, fenced, pending = [], False, None
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if line.startswith("```"):
                fenced = not fenced
                continue
            if not fenced and not line.startswith("    "):
                pending = None
                continue
            code = re.sub(r"(^|\s)#.*", "", line.rstrip("\n")).strip()
            if pending:
                code = pending[1] + " " + code
                number = pending[0]
            if code.endswith("\\"):
                pending = (number, code[:-1].strip())
                continue
            pending = None
            if code:
                lines.append((number, code.split()))
    return lines


def options(words):
    """The long options a line shows, and the words of its [a|b|c] choices."""
    shown = set()
    for word in words:
        shown.update(re.findall(r"--[a-z][a-z0-9-]*", word))
        for choice in re.findall(r"\[([a-z0-9|]+)\]", word):
            shown.update(choice.split("|"))
    return shown


class Checks:
    def __init__(self, source, programs):
        self.source, self.programs = source, programs
        self.failures, self.help = [], {}

    def fail(self, where, text):
        self.failures.append(f"{where}: {text}")

    def program_help(self, name):
        if name not in self.help:
            shown = subprocess.run([self.programs[name], "--help"], capture_output=True, text=True)
            self.help[name] = shown
        return self.help[name]

    def script_usage(self, script):
        arguments, status = SCRIPT_USAGES[script]
        if script not in self.help:
            self.help[script] = subprocess.run(["bash", os.path.join(self.source, "scripts", script)] + arguments,
                                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
        shown = self.help[script]
        return shown.stdout + shown.stderr if shown.returncode == status else None

    def program_line(self, where, name, words):
        shown = self.program_help(name)
        if shown.returncode != 0 or not shown.stdout.startswith("Usage: "):
            self.fail(where, f"{name} --help gave exit code {shown.returncode}, {shown.stdout[:60]!r}")
            return
        for option in sorted(options(words[1:]) - {"--help"}):
            if option.startswith("--") and option not in shown.stdout:
                self.fail(where, f"{name} shows no {option} in its --help")

    def script_line(self, where, script, words):
        path = os.path.join(self.source, "scripts", script)
        if not os.path.isfile(path):
            self.fail(where, f"there is no scripts/{script}")
            return
        if script in SCRIPT_USAGES:
            usage = self.script_usage(script)
            if usage is None:
                self.fail(where, f"scripts/{script} {' '.join(SCRIPT_USAGES[script][0])} did not give its usage")
                return
        else:
            with open(path, encoding="utf-8") as text:
                usage = text.read()
        for option in sorted(options(words) - {"--help"}):
            if not re.search(r"(^|[^a-z0-9-])" + re.escape(option) + r"($|[^a-z0-9-])", usage):
                self.fail(where, f"scripts/{script} does not know {option}")

    def python_line(self, where, script, words):
        if script not in self.help:
            self.help[script] = subprocess.run([sys.executable, os.path.join(self.source, script), "--help"],
                                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
        shown = self.help[script]
        if shown.returncode != 0:
            self.fail(where, f"{script} --help gave exit code {shown.returncode}: {shown.stderr.strip()[-200:]}")
            return
        for option in sorted(options(words) - {"--help"}):
            if option.startswith("--") and option not in shown.stdout:
                self.fail(where, f"{script} shows no {option} in its --help")

    def line(self, where, words):
        # The source tree's files a line names are there.
        for word in words:
            word = word.strip("'\"`()")
            if word.startswith(SOURCE_FOLDERS) and not re.search(r"[A-Z*{]|\.\.\.", word) \
                    and not os.path.exists(os.path.join(self.source, word)):
                self.fail(where, f"names {word}, which is not in the source tree")
        # The first program or script the line runs (after sudo, xargs, a pipe).
        for at, word in enumerate(words):
            if word.endswith(".py") and os.path.isfile(os.path.join(self.source, word)):
                self.python_line(where, word, words[at + 1:])
                return
            if word.startswith("scripts/") and at and words[at - 1] == "bash":
                self.script_line(where, word[len("scripts/"):], words[at + 1:])
                return
            if os.path.basename(word) in self.programs:
                self.program_line(where, os.path.basename(word), words[at:])
                return

    def links(self, files):
        readme = files[0]
        with open(readme, encoding="utf-8") as text:
            linked = set(re.findall(r"\]\(([^)#]+)\)", text.read()))
        for path in files[1:]:
            if os.path.relpath(path, self.source) not in linked:
                self.fail("README.md", f"does not link {os.path.relpath(path, self.source)}")
        for path in files:
            with open(path, encoding="utf-8") as text:
                for target in re.findall(r"\]\(([^)#]+)\)", text.read()):
                    if "://" not in target and not os.path.exists(os.path.join(os.path.dirname(path), target)):
                        self.fail(os.path.relpath(path, self.source), f"links {target}, which is not there")


def main():
    if len(sys.argv) < 3 or not all("=" in argument for argument in sys.argv[2:]):
        print("usage: docs_commands_test.py SOURCE_DIR NAME=PROGRAM...", file=sys.stderr)
        return 2
    source = sys.argv[1]
    checks = Checks(source, dict(argument.split("=", 1) for argument in sys.argv[2:]))
    files = doc_files(source)
    count = 0
    for path in files:
        for number, words in command_lines(path):
            checks.line(f"{os.path.relpath(path, source)}:{number}", words)
            count += 1
    checks.links(files)
    print(f"{count} command lines in {len(files)} files; programs' --help run: "
          f"{', '.join(sorted(checks.help))}")
    for failure in checks.failures:
        print("FAIL: " + failure)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
