#!/usr/bin/env python3
"""Runs the test passes of ./test.sh and prints one closing line
"N passed, N failed" over every test section of every pass.

Passes:
  1. the engine layer's own test executable (when built);
  2. the built-in suites of Sorvel, headless;
  3. the built-in suites that need a window, under Xvfb (GUI pass).

Every pass prints the harness summary ("*** All N test(s) passed ***",
"*** F test(s) failed out of N test(s) run ***" or
"*** All E executed test(s) passed; S test(s) skipped ***"); a pass that ends
without one, or with a non-zero exit code, counts as a failure.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

build_dir = os.path.abspath(sys.argv[1])
extra_args = sys.argv[2:]
sorvel = os.path.join(build_dir, "Sorvel")
engine_tests = os.path.join(build_dir, "audio_engine_tests")

# Test sandboxes live under the build folder, never under a folder named
# "tmp" (some code under test refuses such paths).
sandbox_root = os.path.join(build_dir, "test-sandbox")
shutil.rmtree(sandbox_root, ignore_errors=True)
os.makedirs(sandbox_root, exist_ok=True)

ALL_PASSED = re.compile(r"^\*\*\* All (\d+) test\(s\) passed \*\*\*$")
SOME_FAILED = re.compile(r"^\*\*\* (\d+) test\(s\) failed out of (\d+) test\(s\) run \*\*\*$")
SOME_SKIPPED = re.compile(r"^\*\*\* All (\d+) executed test\(s\) passed; (\d+) test\(s\) skipped \*\*\*$")
ALL_SKIPPED = re.compile(r"^\*\*\* All tests intentionally skipped \*\*\*$")

totals = {"passed": 0, "failed": 0, "skipped": 0}


def sandbox_env(name):
    env = dict(os.environ)
    folder = tempfile.mkdtemp(prefix=name + "-", dir=sandbox_root)
    env["SORVEL_TEST_TMPDIR"] = folder
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    env["TMPDIR"] = folder
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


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
        if m := ALL_PASSED.search(line):
            summary = (int(m.group(1)), 0, 0)
        elif m := SOME_FAILED.search(line):
            summary = (int(m.group(2)) - int(m.group(1)), int(m.group(1)), 0)
        elif m := SOME_SKIPPED.search(line):
            summary = (int(m.group(1)), 0, int(m.group(2)))
        elif ALL_SKIPPED.search(line):
            summary = (0, 0, 0)
    passed, failed, skipped = summary if summary else (0, 0, 0)
    code = proc.wait()
    if code != 0 and failed == 0:
        failed = 1
    if summary is None and failed == 0:
        failed = 1
    print(f"===== {label}: exit {code}, {passed} passed, {failed} failed, {skipped} skipped", flush=True)
    totals["passed"] += passed
    totals["failed"] += failed
    totals["skipped"] += skipped


def list_tests(args, env):
    out = subprocess.run([sorvel, "--list-tests"] + args, env=env,
                         capture_output=True, text=True, errors="replace")
    return [l[2:] for l in out.stdout.splitlines() if l.startswith("- ")]


if os.path.exists(engine_tests):
    run_pass("engine layer", [engine_tests], sandbox_env("engine"))

run_pass("headless pass", [sorvel, "--run-tests", "--headless-only"] + extra_args,
         sandbox_env("headless"))

# The GUI pass runs the suites that need a window; when there are none yet it
# runs the framework's own suites, so the GUI road itself stays exercised.
gui_env = sandbox_env("gui")
gui_filter = "UI" if list_tests(["--gui-only", "--test-filter", "UI"], gui_env) else "TestHelpers"
xvfb = shutil.which("xvfb-run")
gui_command = [sorvel, "--run-tests", "--gui-only", "--test-filter", gui_filter]
if xvfb:
    gui_command = [xvfb, "-a", "-s", "-screen 0 1920x1080x24"] + gui_command
run_pass("GUI pass", gui_command, gui_env)

print(f"\n{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
sys.exit(1 if totals["failed"] else 0)
