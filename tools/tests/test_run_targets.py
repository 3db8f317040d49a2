#!/usr/bin/env python3
"""The run command builds the viewer and what it needs, and no test program.

scripts/run.sh names the targets it builds; Ninja lists every command those targets need, built or
not, so the check holds in a build folder where everything is built already.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = os.environ.get("OSTRAKEL_BINARY_DIR", "")


class RunCommandTargets(unittest.TestCase):
    def test_builds_the_viewer_and_no_test_program(self):
        with open(os.path.join(ROOT, "scripts", "run.sh"), encoding="utf-8") as script:
            targets = re.findall(r"--target\s+(\S+)", script.read())
        self.assertIn("Ostrakel", targets)
        self.assertIn("kelvad_vorlanth", targets)
        ninja = shutil.which("ninja")
        if not ninja or not os.path.isfile(os.path.join(BUILD, "build.ninja")):
            self.skipTest("the build folder was not made by Ninja")
        listed = subprocess.run([ninja, "-C", BUILD, "-t", "commands", *targets],
                                capture_output=True, text=True, check=True).stdout
        commands = listed.splitlines()
        self.assertTrue(any("-o viewer/player/Ostrakel" in c for c in commands), "the viewer is linked")
        tests = [c for c in commands if "CMakeFiles/test_" in c or "gtest" in c]
        self.assertEqual(tests, [], "commands of test programs")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
