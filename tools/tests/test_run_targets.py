#!/usr/bin/env python3
"""The run command builds the viewer and its control library, and nothing more.

scripts/run.sh runs in a copy of the scripts folder with stand-ins for cmake and ninja first on PATH:
they record the commands the script gives and build nothing (the copy's install step does nothing
either, and with no program built the script stops after its build step). Ninja then says which
commands the recorded build needs in the real build folder, built or not; those must be the commands
of the program and its library alone. What the script's comments say plays no part.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("OSTRAKEL_BINARY_DIR", "")
ALLOWED = ["Ostrakel", "kelvad_vorlanth"]

# Each stand-in writes its arguments, one a line, after a line naming itself, and succeeds.
STAND_IN = """#!/bin/sh
{{ echo "@{name}"; for a in "$@"; do printf '%s\\n' "$a"; done; }} >> "$RUN_TARGETS_LOG"
"""


def build_targets(calls):
    """The targets each recorded build call asks for ("all" when it names none)."""
    builds = []
    for tool, args in calls:
        if tool == "cmake" and "--build" in args:
            targets, taking = [], False
            for arg in args[args.index("--build") + 2:]:
                if arg in ("--target", "-t"):
                    taking = True
                elif arg.startswith("--target="):
                    targets.append(arg.split("=", 1)[1])
                elif arg.startswith("-"):
                    taking = False
                elif taking:
                    targets.append(arg)
            builds.append(targets or ["all"])
        elif tool == "ninja":
            # Options that take a value; every other word is a target.
            valued = {"-C", "-f", "-j", "-k", "-l", "-d", "-t", "-w"}
            targets, skip = [], False
            for arg in args:
                if skip:
                    skip = False
                elif arg in valued:
                    skip = True
                elif not arg.startswith("-"):
                    targets.append(arg)
            builds.append(targets or ["all"])
    return builds


def run_script(script_text):
    """Runs the script text as scripts/run.sh of a copy; returns (exit status, output, recorded calls)."""
    with tempfile.TemporaryDirectory(prefix="run_targets_") as scratch:
        scripts = os.path.join(scratch, "root", "scripts")
        shutil.copytree(os.path.join(ROOT, "scripts"), scripts)
        with open(os.path.join(scripts, "run.sh"), "w", encoding="utf-8") as out:
            out.write(script_text)
        with open(os.path.join(scripts, "install-deps.sh"), "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nexit 0\n")
        stand_ins = os.path.join(scratch, "bin")
        os.mkdir(stand_ins)
        for name in ("cmake", "ninja", "make"):
            path = os.path.join(stand_ins, name)
            with open(path, "w", encoding="utf-8") as out:
                out.write(STAND_IN.format(name=name))
        for name in os.listdir(scripts) + os.listdir(stand_ins):
            for folder in (scripts, stand_ins):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        log = os.path.join(scratch, "calls.log")
        env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ.get("PATH", ""),
                   RUN_TARGETS_LOG=log)
        done = subprocess.run(["bash", os.path.join(scripts, "run.sh")], env=env, cwd=scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        calls = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as recorded:
                for line in recorded.read().splitlines():
                    if line.startswith("@"):
                        calls.append((line[1:], []))
                    elif calls:
                        calls[-1][1].append(line)
        return done.returncode, done.stdout + done.stderr, calls


def commands(ninja, targets):
    listed = subprocess.run([ninja, "-C", BUILD, "-t", "commands", *targets],
                            capture_output=True, text=True, check=True).stdout
    return set(listed.splitlines())


def outputs(command_lines):
    """The files the commands write (their -o arguments), to name what is built too much."""
    return sorted({m.group(1) for c in command_lines for m in [re.search(r"\s-o\s+(\S+)", c)] if m})


def problems(script_text, ninja):
    """What is wrong with the build the script runs; empty when it builds the program and library alone."""
    status, output, calls = run_script(script_text)
    builds = build_targets(calls)
    if not builds:
        return ["no build command was recorded (exit status %d): %s" % (status, output.strip())]
    # The program was not built, so the script must stop there, after its build step.
    if status == 0 or "the viewer program was not built" not in output:
        return ["the script did not stop for the program it did not get (exit status %d): %s"
                % (status, output.strip())]
    found = []
    wanted = commands(ninja, ALLOWED)
    for targets in builds:
        needed = commands(ninja, targets)
        extra = needed - wanted
        if extra:
            found.append("building %s needs more than %s: %s" % (
                " ".join(targets), " and ".join(ALLOWED), ", ".join(outputs(extra)[:10])))
    missing = wanted - set().union(*(commands(ninja, t) for t in builds))
    if missing:
        found.append("the program or its library is not built: %s" % ", ".join(outputs(missing)[:10]))
    return found


class RunCommandTargets(unittest.TestCase):
    def setUp(self):
        self.ninja = shutil.which("ninja")
        if not self.ninja or not os.path.isfile(os.path.join(BUILD, "build.ninja")):
            self.skipTest("the build folder was not made by Ninja")
        with open(os.path.join(ROOT, "scripts", "run.sh"), encoding="utf-8") as script:
            self.script = script.read()

    def test_builds_the_program_and_its_library_alone(self):
        self.assertEqual(problems(self.script, self.ninja), [])

    def test_a_build_of_more_is_found_whatever_the_comments_say(self):
        build_line = re.search(r"^.*scripts/build\.sh\".*$", self.script, re.M)
        self.assertIsNotNone(build_line, "run.sh builds through scripts/build.sh")
        line = build_line.group(0)
        everything = re.sub(r"\s+--target\s+\S+", "", line)
        cases = {
            "the targets dropped": everything,
            "the targets left in a comment": everything + "  # --target Ostrakel --target kelvad_vorlanth",
            "the targets commented out on a line of their own":
                "# " + line + "\n" + everything,
            "a test program added": line + " --target test_player_startup",
            "the program left out": re.sub(r"\s+--target\s+Ostrakel", "", line),
        }
        for what, changed in cases.items():
            with self.subTest(what):
                self.assertNotEqual(problems(self.script.replace(line, changed, 1), self.ninja), [])


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
