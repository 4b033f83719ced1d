#!/usr/bin/python3
"""Every program's --help: the usage on standard output with exit code 0; into
a full disk one line on stderr and exit code 1, never a success; with standard
output closed, exit code 0 and nothing written where it should not be.

  help_output_test.py PROGRAM...
"""

import subprocess
import sys


def main():
    failures = []
    for program in sys.argv[1:]:
        shown = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
        with open("/dev/full", "w") as full:
            into_full = subprocess.run([program, "--help"], stdout=full, stderr=subprocess.PIPE, text=True,
                                       timeout=60)
        closed = subprocess.run(["/bin/sh", "-c", 'exec "$0" --help >&-', program], capture_output=True,
                                text=True, timeout=60)
        lines = into_full.stderr.splitlines()
        print(f"{program}: shown {shown.returncode}, into /dev/full {into_full.returncode} "
              f"({' | '.join(lines)}), stdout closed {closed.returncode}")
        if shown.returncode != 0 or not shown.stdout.startswith("Usage: ") or shown.stderr:
            failures.append(f"{program}: --help did not show the usage alone")
        if into_full.returncode != 1 or len(lines) != 1 or "could not write the help text" not in lines[0]:
            failures.append(f"{program}: --help into a full disk is not one line and exit code 1")
        if closed.returncode != 0 or closed.stderr:
            failures.append(f"{program}: --help with standard output closed failed")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
