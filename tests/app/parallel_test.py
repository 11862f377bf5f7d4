#!/usr/bin/env python3
"""Runs over a whole archive with the real program, as scripts run it.

    parallel_test.py PATH/vorlin-convert

- GNU parallel over the same tree in two parts (--parte={}/2, two jobs)
  gives the report lines of one run: the same documents, states, words,
  results and hashes, each once.
- A run killed midway (SIGKILL, as a cluster's scheduler does) and then
  taken up with --reanudar converts only the rest: the report holds every
  document once and every result is there.

Exits with 77 when GNU parallel is not installed.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def lines(report):
    """The report's whole lines (a line cut short by a kill is not one)."""
    with open(report, encoding="utf-8") as f:
        return [json.loads(line) for line in f.read().split("\n")[:-1]]


def normalised(report, out):
    """Each document's record without its time, its result relative to `out`."""
    found = {}
    for line in lines(report):
        key = line["key"]
        if key in found:
            raise AssertionError(f"{report}: {key} recorded twice")
        target = os.path.relpath(line["target"], out) if "target" in line else None
        found[key] = (line["state"], line.get("words"), target, line["sha256"], line["options"])
    return found


def write_tree(root, count):
    for i in range(count):
        folder = os.path.join(root, "a" if i % 2 else "b", str(i % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"t{i}.txt"), "w", encoding="utf-8") as f:
            f.write(f"Texto número {i} del archivo de la biblioteca.\n" * (1 + i % 5))
        if i % 4 == 0:
            with open(os.path.join(folder, f"m{i}.md"), "w", encoding="utf-8") as f:
                f.write(f"# Capítulo {i}\n\nOtro párrafo con palabras.\n")


def main():
    exe = sys.argv[1]
    failures = []
    parallel = shutil.which("parallel")
    if not parallel:
        print("GNU parallel is not installed: skipped")
        return 77
    with tempfile.TemporaryDirectory(prefix="vorlin-parallel-") as scratch:
        tree = os.path.join(scratch, "archivo")
        write_tree(tree, 24)
        one_out, two_out = os.path.join(scratch, "uno"), os.path.join(scratch, "dos")
        one_report, two_report = os.path.join(scratch, "uno.jsonl"), os.path.join(scratch, "dos.jsonl")
        subprocess.run([exe, "-r", tree, "-d", one_out, f"--informe={one_report}"], check=True,
                       capture_output=True, timeout=600)
        # The README's recipe: a report per part, joined.
        parts = os.path.join(scratch, "informe-{}.jsonl")
        subprocess.run([parallel, "--will-cite", "-j2", "--joblog", os.path.join(scratch, "trabajos.log"), "--resume",
                        exe, "-r", tree, "-d", two_out, "--trabajos=1", "--parte={}/2", f"--informe={parts}",
                        "--reanudar", ":::", "0", "1"],
                       check=True, capture_output=True, timeout=600)
        with open(two_report, "wb") as joined:
            for part in ("0", "1"):
                with open(parts.replace("{}", part), "rb") as f:
                    joined.write(f.read())
        one, two = normalised(one_report, one_out), normalised(two_report, two_out)
        if len(one) != 30:
            failures.append(f"one run recorded {len(one)} documents, not 30")
        if one != two:
            differ = sorted(set(one.items()) ^ set(two.items()))[:4]
            failures.append(f"GNU parallel's report differs from one run's: {differ}")

        # Killed midway, then taken up.
        big = os.path.join(scratch, "grande")
        write_tree(big, 60)
        out, report = os.path.join(scratch, "salida"), os.path.join(scratch, "informe.jsonl")
        command = [exe, "-r", big, "-d", out, "--trabajos=1", f"--informe={report}"]
        run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and run.poll() is None:
            if os.path.exists(report) and len(lines(report)) >= 10:
                break
            time.sleep(0.02)
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            done_before = len(lines(report))
        else:
            failures.append("the run ended before it could be killed")
            done_before = 0
        resumed = subprocess.run(command + ["--reanudar"], capture_output=True, timeout=600, text=True)
        if resumed.returncode != 0:
            failures.append(f"the resumed run failed: {resumed.stderr[-400:]}")
        records = normalised(report, out)  # raises on a document recorded twice
        if len(records) != 75:
            failures.append(f"after resuming, {len(records)} documents recorded, not 75")
        if f"{done_before} omitidos" not in resumed.stderr:
            failures.append(f"the resumed run did not leave out the {done_before} done: {resumed.stderr[-200:]}")
        for key, (state, _, target, _, _) in records.items():
            if state == "error" or not os.path.exists(os.path.join(out, target)):
                failures.append(f"{key}: no result after resuming")
    for failure in failures:
        print("FAIL", failure)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
