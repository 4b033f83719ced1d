#!/usr/bin/python3
"""The page's assembler (web/assemble.cmake) on copies of web/ with one fault
each: a script that uses a name before the script that gives it, uses one
it does not take, takes one no earlier script gives, declares a name it does
not give or gives one it does not declare, declares a name another declares,
or has no takes line. Each is refused with one line naming the script and
the name, and no page is written; the copy as it is assembles.

  assemble_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (what is wrong, script, text replaced, replacement, the refusal's words)
FAULTS = [
    ("a name used before the script that gives it", "features.js", "    return null;\n  }\n\n  return",
     "    picture.open();\n    return null;\n  }\n\n  return", "the page's features script uses picture, which no earlier script gives"),
    ("a name used but not taken", "run.js", "// takes: timing, audioClock, frameLatency, frameScale, picture, overlay",
     "// takes: timing, audioClock, frameLatency, frameScale, picture", "the page's run script uses overlay but its '// takes:' line does not name it"),
    ("a name taken that no earlier script gives", "picture.js", "// takes: features, frameScale",
     "// takes: features, frameScale, runs", "the page's picture script takes runs, which no earlier script gives"),
    ("a top-level name not given", "overlay.js", "'use strict';\n", "'use strict';\n\nfunction say(text) {}\n",
     "the page's overlay script declares say at its top level but does not give it"),
    ("a name given but not declared", "overlay.js", "// gives: overlay", "// gives: overlay, say",
     "the page's overlay script gives say but does not declare it"),
    ("a name declared twice", "page.js", "'use strict';\n", "'use strict';\n\nconst overlay = null;\n",
     "the page's page script declares overlay, which an earlier script declares too"),
    ("no takes line", "scale.js", "// takes: nothing\n", "", "the page's scale script has no '// takes:' line"),
    ("a use inside a template's expression", "clock.js", "return `its context time runs",
     "return `${runs.stage} its context time runs", "the page's clock script uses runs, which no earlier script gives"),
]


def assemble(source, web, output):
    with open(os.path.join(os.path.dirname(output), "module.wasm"), "wb") as module:
        module.write(b"\0asm\1\0\0\0")
    return subprocess.run(["cmake", f"-DWEB_DIR={web}", f"-DSCENE={source}/shader/scene.frag",
                           f"-DTIMING={source}/timing/timing.h", f"-DMODULE={module.name}", f"-DOUTPUT={output}",
                           "-P", os.path.join(source, "web", "assemble.cmake")], capture_output=True, text=True)


def main():
    if len(sys.argv) != 2:
        print("usage: assemble_test.py SOURCE_DIR", file=sys.stderr)
        return 2
    source = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-assemble-") as work:
        web, output = os.path.join(work, "web"), os.path.join(work, "page.html")
        for what, script, old, new, refusal in [("nothing", None, None, None, None)] + FAULTS:
            shutil.rmtree(web, ignore_errors=True)
            shutil.copytree(os.path.join(source, "web"), web)
            if script:
                path = os.path.join(web, script)
                with open(path, encoding="utf-8") as text:
                    original = text.read()
                if old not in original:
                    failures.append(f"{what}: {script} no longer holds {old!r}")
                    continue
                with open(path, "w", encoding="utf-8") as text:
                    text.write(original.replace(old, new, 1))
            result = assemble(source, web, output)
            said = " ".join(result.stderr.split())
            written = os.path.exists(output)
            print(f"{what}: exit {result.returncode}, {'a page' if written else 'no page'}"
                  f"{': ' + refusal if refusal and refusal in said else ''}")
            if not refusal:
                if result.returncode != 0 or not written:
                    failures.append(f"web/ as it is does not assemble: {said[-300:]}")
            elif result.returncode == 0 or written or refusal not in said:
                failures.append(f"{what}: not refused as {refusal!r} (exit {result.returncode}, {said[-300:]!r})")
            if written:
                os.remove(output)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
