"""tarnwick-cluster's readings of what others write, given anything: the
progress files and the state file in the shared folder (anyone with write
access there may change them) and Slurm's answers (squeue's task list,
sbatch's job id). Property tests (Debian's python3-hypothesis), with a
stand-in squeue and sbatch: whatever the text, the program runs none of it
(no command substitution, no arithmetic on it, no file name expansion), its
counts come only from lines of the progress file's own form, it exits with
one of its statuses and says so in lines of its own, and a state file it
writes holds only lines of its own form.

    cluster_readings_test.py TARNWICK_CLUSTER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Hypothesis keeps a cache (of character tables) in a folder of its own,
# here one of the test's, removed at its end, never the working folder.
STORAGE = tempfile.mkdtemp(prefix="tarnwick-hypothesis.")
os.environ["HYPOTHESIS_STORAGE_DIRECTORY"] = STORAGE
try:
    from hypothesis import HealthCheck, example, given, settings, strategies as st
except ImportError:
    shutil.rmtree(STORAGE)
    print("skipped: needs Debian's python3-hypothesis")
    sys.exit(77)

PROGRAM = os.path.realpath(sys.argv[1])
PROGRESS = re.compile(r"(drawing|done|failed|stopped) ([0-9]+) of ([0-9]+) \(span: ([0-9]+) frames\)")
# What a hostile line tries: commands through arithmetic and substitution,
# and names the shell would expand.
ATTACKS = ["drawing x[$(touch INJECTED)] of 3 (span: 10 frames)", "done a[`touch INJECTED`] of 1 (span: 9 frames)",
           "drawing k[$(touch${IFS}INJECTED)] of 3 (span: 10 frames)", "* * * * * * *", "done 1 of 3 (span: 10 frames) $(touch INJECTED)", "done 99999999999999999999 of 3 (span: 10 frames)"]
lines = st.one_of(
    st.sampled_from(ATTACKS),
    st.builds(lambda state, done, total, span: f"{state} {done} of {total} (span: {span} frames)",
              st.sampled_from(["drawing", "done", "failed", "stopped"]), st.integers(0, 10**6), st.integers(0, 10**6),
              st.integers(0, 10**6)),
    # Any text a file can hold: no NUL, and no lone surrogate, which no
    # UTF-8 file holds (naming the characters left out drops the default
    # that leaves surrogates out).
    st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"), max_size=80))
quick = settings(max_examples=150, deadline=None, database=None,
                 suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])


class Site:
    """A shared folder and a stand-in Slurm (squeue and sbatch answering
    what the example says) in a temporary folder, also the working one."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-cluster-readings.")
        self.folder = os.path.join(self.root, "shared")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.folder)
        os.makedirs(self.bin)
        for name in ("squeue", "sbatch"):
            path = os.path.join(self.bin, name)
            with open(path, "w") as script:
                script.write(f'#!/bin/sh\ncat "{self.root}/{name}.answer"\n')
            os.chmod(path, 0o755)
        self.job_script = os.path.join(self.root, "job.sbatch")
        open(self.job_script, "w").close()

    def answers(self, squeue="", sbatch="17"):
        for name, text in (("squeue", squeue), ("sbatch", sbatch)):
            with open(os.path.join(self.root, f"{name}.answer"), "w") as answer:
                answer.write(text)

    def run(self, *args):
        environment = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", TARNWICK_JOB_SCRIPT=self.job_script)
        done = subprocess.run([PROGRAM, *args], cwd=self.root, env=environment, capture_output=True, text=True,
                              errors="replace", timeout=60)
        assert not os.path.exists(os.path.join(self.root, "INJECTED")), "ran a command from the text it read"
        return done

    def close(self):
        shutil.rmtree(self.root)


def one_of_its_lines(text):
    return all(line.startswith("tarnwick-cluster: ") for line in text.split("\n")[:-1]) and text[-1:] in ("", "\n")


site = Site()


@quick
@given(progress=st.lists(lines, min_size=3, max_size=3), done_files=st.lists(st.booleans(), min_size=3, max_size=3),
       queue=st.text(max_size=60))
@example(progress=ATTACKS[:3], done_files=[True, False, False], queue="2 RUNNING\n3 PENDING\n")
@example(progress=ATTACKS[2:5], done_files=[True, True, False], queue="3 RUNNING\n")
def test_status_reads_progress_and_queue(progress, done_files, queue):
    for name in os.listdir(site.folder):
        os.remove(os.path.join(site.folder, name))
    with open(os.path.join(site.folder, "cluster.state"), "w") as state:
        state.write(f"shards 3\ncapture --fps=10\noutput {site.root}/out.mkv\narray 5\njoin 6\n")
    expected_frames, span = 0, None
    for k, (line, done) in enumerate(zip(progress, done_files), start=1):
        with open(os.path.join(site.folder, f"shard-{k}-of-3.progress"), "w") as file:
            file.write(line + "\n")
        if done:
            open(os.path.join(site.folder, f"shard-{k}-of-3.mkv"), "w").close()
        form = PROGRESS.fullmatch(line)
        counted = form and all(len(form.group(i)) <= 9 for i in (2, 3, 4))
        if counted:
            span = form.group(4)
        drawing = not done and re.search(rf"^{k} ", queue, re.M) and not re.search(rf"^{k} PENDING", queue, re.M)
        if counted and (done or drawing):
            expected_frames += int(form.group(2))
    site.answers(squeue=queue)
    result = site.run("status", "--folder", site.folder)
    assert result.returncode in (1, 3), result
    assert one_of_its_lines(result.stdout), result.stdout
    assert result.stderr == "", result.stderr
    first = result.stdout.split("\n")[0]
    if span is None:
        assert first.startswith("tarnwick-cluster: no frame drawn yet"), first
    else:
        assert first.startswith(f"tarnwick-cluster: {expected_frames} of {span} frames drawn"), (first, progress, queue)


@quick
@example(shards="\x00", jobs="")  # bash 5.2 warned of the NUL byte on stderr
@given(shards=st.one_of(st.sampled_from(["x[$(touch INJECTED)]", "3 ", "0", "-1", "", "99999999999999999999"]),
                        st.text(max_size=20)),
       jobs=st.text(max_size=40))
def test_status_reads_any_state_file(shards, jobs):
    for name in os.listdir(site.folder):
        os.remove(os.path.join(site.folder, name))
    with open(os.path.join(site.folder, "cluster.state"), "w") as state:
        state.write(f"shards {shards}\noutput {site.root}/out.mkv\narray {jobs}\n")
    site.answers(squeue="")
    result = site.run("status", "--folder", site.folder)
    assert result.returncode in (0, 1, 3), result
    assert one_of_its_lines(result.stdout) and one_of_its_lines(result.stderr), result
    assert result.stderr.count("\n") <= 1, result.stderr


@quick
@given(answer=st.one_of(st.sampled_from(["17", "17;cluster", "17\n", "17\nshards 9", "", "x$(touch INJECTED)", ";", "17 18"]),
                        st.text(max_size=30)))
def test_submit_keeps_only_job_ids(answer):
    for name in os.listdir(site.folder):
        os.remove(os.path.join(site.folder, name))
    site.answers(sbatch=answer)
    result = site.run("submit", "--shards", "2", "--folder", site.folder, "--fps", "10", os.path.join(site.root, "out.mkv"))
    assert one_of_its_lines(result.stdout) and one_of_its_lines(result.stderr), result
    assert result.stderr.count("\n") <= 1, result.stderr
    state = open(os.path.join(site.folder, "cluster.state")).read().splitlines()
    assert state[:3] == ["shards 2", "capture --fps=10", f"output {site.root}/out.mkv"], state
    for line in state[3:]:
        assert re.fullmatch(r"(array|join) [0-9]+", line), state
    taken = re.fullmatch(r"([0-9]+)(;.*)?\n?", answer, re.S)
    assert (result.returncode == 0) == bool(taken), (answer, result)


if __name__ == "__main__":
    try:
        failures = 0
        for test in (test_status_reads_progress_and_queue, test_status_reads_any_state_file,
                     test_submit_keeps_only_job_ids):
            try:
                test()
                print(f"{test.__name__}: passed")
            except Exception as fault:
                failures += 1
                print(f"{test.__name__}: FAILED: {fault!r}")
                import traceback
                traceback.print_exc()
        sys.exit(1 if failures else 0)
    finally:
        site.close()
        shutil.rmtree(STORAGE)
