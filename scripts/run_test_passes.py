#!/usr/bin/env python3
"""Runs the test passes of ./test.sh and ends with one closing line
"N passed, N failed, N skipped" that counts test sections over every pass.

Usage: run_test_passes.py BUILD_DIR [--passes=engine,headless,gui,fuzz] [ARGS...]
ARGS go to the headless pass of Sorvel (a --test-filter, say).

Passes:
  1. engine: the engine layer's own test executable (when built);
  2. headless: the built-in suites of Sorvel, headless;
  3. gui: the built-in suites that need a window, under Xvfb;
  4. fuzz: every fuzz corpus (Tests/Fuzz/corpus/<target>/) replayed by its
     replay program BUILD_DIR/fuzz/fuzz_<target>; each corpus counts as one
     section, failed when the program is missing, exits non-zero (a crash or
     a hang names the input) or runs past REPLAY_TIMEOUT seconds.

Every section counts once: passed, failed (it had a failed assertion) or
skipped (recorded as a skip). Sorvel's passes end with the line
"*** N test section(s): P passed, F failed, S skipped ***"; the engine layer
ends with "*** All N test(s) passed ***" or "*** F test(s) failed out of N
test(s) run ***" (sections; it has no skips). A pass that ends without such a
line, whose counts do not add up, or with a non-zero exit code and no failed
section counts one failed section more, so the closing line then exceeds the
sections run by one.

SORVEL_TEST_SANDBOX_ROOT names the folder for the passes' sandboxes
(default BUILD_DIR/test-sandbox); it is emptied first.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PASSES = ("engine", "headless", "gui", "fuzz")
REPLAY_TIMEOUT = 600

build_dir = os.path.abspath(sys.argv[1])
extra_args = sys.argv[2:]
selected = set(PASSES)
if extra_args and extra_args[0].startswith("--passes="):
    selected = set(extra_args.pop(0)[len("--passes="):].split(","))
    if not selected <= set(PASSES):
        sys.exit(f"unknown pass in {sorted(selected)}; passes are {', '.join(PASSES)}")

sorvel = os.path.join(build_dir, "bin", "Sorvel")
source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
fuzz_corpus_root = os.path.join(source_dir, "Tests", "Fuzz", "corpus")
engine_tests = os.path.join(build_dir, "audio_engine_tests")

# Test sandboxes live under the build folder, never under a folder named
# "tmp" (some code under test refuses such paths).
sandbox_root = os.path.abspath(os.environ.get("SORVEL_TEST_SANDBOX_ROOT")
                               or os.path.join(build_dir, "test-sandbox"))
shutil.rmtree(sandbox_root, ignore_errors=True)
os.makedirs(sandbox_root, exist_ok=True)

SECTIONS = re.compile(r"^\*\*\* (\d+) test section\(s\): (\d+) passed, (\d+) failed, (\d+) skipped \*\*\*$")
ENGINE_PASSED = re.compile(r"^\*\*\* All (\d+) test\(s\) passed \*\*\*$")
ENGINE_FAILED = re.compile(r"^\*\*\* (\d+) test\(s\) failed out of (\d+) test\(s\) run \*\*\*$")

totals = {"passed": 0, "failed": 0, "skipped": 0}


def sandbox_env(name):
    env = dict(os.environ)
    folder = tempfile.mkdtemp(prefix=name + "-", dir=sandbox_root)
    env["SORVEL_TEST_TMPDIR"] = folder
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    env["TMPDIR"] = folder
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


def parse_summary(line):
    """(passed, failed, skipped) of a summary line, or None."""
    if m := SECTIONS.search(line):
        run, passed, failed, skipped = (int(g) for g in m.groups())
        if passed + failed + skipped != run:
            return None
        return passed, failed, skipped
    if m := ENGINE_PASSED.search(line):
        return int(m.group(1)), 0, 0
    if m := ENGINE_FAILED.search(line):
        failed, run = int(m.group(1)), int(m.group(2))
        return (run - failed, failed, 0) if failed <= run else None
    return None


def run_pass(label, command, env):
    print(f"\n===== {label}: {' '.join(command)}", flush=True)
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    # The last summary line of a pass counts: a suite's own output (a child
    # run it checks, say) may quote other summary lines before it.
    summary = None
    for line in proc.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        if (counts := parse_summary(line.rstrip("\n"))) is not None:
            summary = counts
    passed, failed, skipped = summary if summary else (0, 0, 0)
    code = proc.wait()
    if (code != 0 or summary is None) and failed == 0:
        failed = 1
    print(f"===== {label}: exit {code}, {passed} passed, {failed} failed, {skipped} skipped", flush=True)
    totals["passed"] += passed
    totals["failed"] += failed
    totals["skipped"] += skipped


def list_tests(args, env):
    out = subprocess.run([sorvel, "--list-tests"] + args, env=env,
                         capture_output=True, text=True, errors="replace")
    return [l[2:] for l in out.stdout.splitlines() if l.startswith("- ")]


if "engine" in selected and os.path.exists(engine_tests):
    run_pass("engine layer", [engine_tests], sandbox_env("engine"))

if "headless" in selected:
    run_pass("headless pass", [sorvel, "--run-tests", "--headless-only"] + extra_args,
             sandbox_env("headless"))

# The GUI pass runs the suites that need a window; when there are none yet it
# runs the framework's own suites, so the GUI road itself stays exercised.
if "gui" in selected:
    gui_env = sandbox_env("gui")
    gui_filter = "UI" if list_tests(["--gui-only", "--test-filter", "UI"], gui_env) else "TestHelpers"
    xvfb = shutil.which("xvfb-run")
    gui_command = [sorvel, "--run-tests", "--gui-only", "--test-filter", gui_filter]
    if xvfb:
        gui_command = [xvfb, "-a", "-s", "-screen 0 1920x1080x24"] + gui_command
    run_pass("GUI pass", gui_command, gui_env)

def replay_corpora(env):
    """One section per corpus: its replay program must return for every input."""
    print(f"\n===== fuzz corpus replay: {fuzz_corpus_root}", flush=True)
    passed = failed = 0
    for target in sorted(os.listdir(fuzz_corpus_root)):
        corpus = os.path.join(fuzz_corpus_root, target)
        if not os.path.isdir(corpus):
            continue
        program = os.path.join(build_dir, "fuzz", "fuzz_" + target)
        if not os.path.exists(program):
            ok, detail = False, f"no replay program {program}"
        else:
            try:
                proc = subprocess.run([program, corpus], env=env, capture_output=True, text=True,
                                      errors="replace", timeout=REPLAY_TIMEOUT)
                ok = proc.returncode == 0
                detail = (proc.stdout + proc.stderr).strip()
                if not ok:
                    detail += f"\n(exit {proc.returncode})"
            except subprocess.TimeoutExpired:
                ok, detail = False, f"did not finish within {REPLAY_TIMEOUT} s"
        lines = detail.splitlines()
        summary = [l for l in lines if l.startswith("fuzz replay:")]
        print(f"{'PASS' if ok else 'FAIL'} fuzz_{target}: " + (summary[-1] if ok and summary else ""), flush=True)
        if not ok:
            print("\n".join("    " + l for l in lines[-40:]), flush=True)
        passed += ok
        failed += not ok
    print(f"===== fuzz corpus replay: {passed} passed, {failed} failed, 0 skipped", flush=True)
    totals["passed"] += passed
    totals["failed"] += failed


if "fuzz" in selected and os.path.isdir(fuzz_corpus_root):
    replay_corpora(sandbox_env("fuzz"))

print(f"\n{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
sys.exit(1 if totals["failed"] else 0)
