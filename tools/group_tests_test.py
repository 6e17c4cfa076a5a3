"""cmake/GroupTests.cmake, which registers a sanitizer tree's GoogleTest
suite with CTest: one test per fixture, running that fixture's tests in one
process; a fixture named in ALONE keeps one test per test. The suite is a
stub that prints a GoogleTest listing (typed and parameterized names with
their comments among them); the file the script writes is read back by the
real ctest, whose JSON listing gives each registered test's command and
properties, and one registered test is run to see that its filter reaches
the suite."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "cmake", "GroupTests.cmake")

LISTING = """Plain.
  First
  Second
  Third
Typed/0.  # TypeParam = std::vector<int, std::allocator<int> >
  Holds
Inst/Param.
  Case/0  # GetParam() = "a;b"
  Case/1  # GetParam() = "[open"
  Case/2  # GetParam() = "]"
Fresh.
  One
  Two
"""

# The stub suite: the listing for --gtest_list_tests (or STUB_LIST_RC as its
# exit code); any other run logs its arguments and passes.
SUITE = """#!/bin/sh
if [ "$1" = --gtest_list_tests ]; then
  cat "$(dirname "$0")/listing.txt"
  exit "${STUB_LIST_RC:-0}"
fi
echo "$*" >> "$(dirname "$0")/runs.log"
"""


class GroupTests(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.suite = os.path.join(self.root, "suite")
        with open(self.suite, "w") as f:
            f.write(SUITE)
        os.chmod(self.suite, 0o755)
        with open(os.path.join(self.root, "listing.txt"), "w") as f:
            f.write(LISTING)
        self.out = os.path.join(self.root, "groups.cmake")
        self.work = os.path.join(self.root, "work dir")
        os.makedirs(self.work)

    def group(self, alone="", lock="", env=None):
        command = [shutil.which("cmake") or "cmake", "-D", "TEST_EXECUTABLE=" + self.suite,
                   "-D", "SUITE=stub_tests", "-D", "OUT=" + self.out, "-D", "TIMEOUT=30",
                   "-D", "WORKDIR=" + self.work, "-D", "LOCK=" + lock, "-D", "ALONE=" + alone,
                   "-P", SCRIPT]
        return subprocess.run(command, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, **(env or {})))

    def registered(self):
        """The tests CTest sees in the written file: name -> (arguments,
        properties), and the file's list of names."""
        tree = os.path.join(self.root, "tree")
        os.makedirs(tree, exist_ok=True)
        with open(os.path.join(tree, "CTestTestfile.cmake"), "w") as f:
            f.write('include("%s")\n' % self.out)
            # The list the file keeps, as the labels step reads it.
            f.write('add_test(names "%s" ${stub_tests_TESTS})\n' % shutil.which("true"))
        shown = subprocess.run(["ctest", "--test-dir", tree, "--show-only=json-v1"],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(0, shown.returncode, shown.stderr)
        tests = {}
        names = None
        for test in json.loads(shown.stdout)["tests"]:
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            if test["name"] == "names":
                names = test["command"][1:]
                continue
            tests[test["name"]] = (test["command"][1:], properties)
        return tests, names, tree

    def test_a_test_per_fixture_and_per_test_for_the_fixtures_kept_alone(self):
        self.assertEqual(0, self.group(alone="Fresh,Absent").returncode)
        tests, names, _ = self.registered()
        want = {
            # name: (filter, time-out: 30 s for each test run)
            "stub_tests:Plain": ("Plain.*", 90),
            "stub_tests:Typed/0": ("Typed/0.*", 30),
            "stub_tests:Inst/Param": ("Inst/Param.*", 90),
            "stub_tests:Fresh.One": ("Fresh.One", 30),
            "stub_tests:Fresh.Two": ("Fresh.Two", 30),
        }
        self.assertEqual(sorted(want), sorted(tests))
        self.assertEqual(list(want), names, "the file lists what it registers, in order")
        for name, (test_filter, limit) in want.items():
            with self.subTest(test=name):
                arguments, properties = tests[name]
                self.assertEqual(["--gtest_filter=" + test_filter], arguments)
                self.assertEqual(limit, properties["TIMEOUT"])
                self.assertEqual(self.work, properties["WORKING_DIRECTORY"])
                self.assertNotIn("RESOURCE_LOCK", properties)

    def test_without_alone_every_fixture_is_one_test_and_a_lock_reaches_each(self):
        self.assertEqual(0, self.group(lock="ports").returncode)
        tests, _, _ = self.registered()
        self.assertEqual(["stub_tests:Fresh", "stub_tests:Inst/Param", "stub_tests:Plain",
                          "stub_tests:Typed/0"], sorted(tests))
        self.assertEqual(60, tests["stub_tests:Fresh"][1]["TIMEOUT"])
        for name, (_, properties) in tests.items():
            self.assertEqual(["ports"], properties.get("RESOURCE_LOCK"), name)

    def test_a_registered_test_runs_its_fixture(self):
        self.assertEqual(0, self.group().returncode)
        _, _, tree = self.registered()
        run = subprocess.run(["ctest", "--test-dir", tree, "-R", "^stub_tests:Inst/Param$"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        with open(os.path.join(self.root, "runs.log")) as f:
            self.assertEqual(["--gtest_filter=Inst/Param.*"], f.read().split())

    def test_a_suite_that_cannot_list_its_tests_fails_the_step(self):
        result = self.group(env={"STUB_LIST_RC": "3"})
        self.assertNotEqual(0, result.returncode)
        self.assertIn("--gtest_list_tests ended with 3", result.stderr)
        self.assertFalse(os.path.exists(self.out), "nothing registered from half a listing")


if __name__ == "__main__":
    unittest.main()
