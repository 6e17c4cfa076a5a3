"""qormpatch run for real in temporary homes: validating descriptors, the
usage errors, a missing home, a home with a blank, the debug setting and the
final report."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "qormpatch")

USAGE = (
    "\nUsage: qormpatch -h <QORM home> [OPTIONS]\n\n"
    "   qormpatch -h <QORM home> -i { <patch_file_directory> | <patch_file> }\n"
    "   qormpatch -h <QORM home> -t { <patch_file_directory> | <patch_file> }\n\n"
    "   where\n\n"
    "   -h  Specifies the QORM installation directory\n"
    "   -i  Specifies the path to the directory or patch file to be installed\n"
    "   -t  Generates a report of the actions to be taken by the patch\n\n\n"
)
SUCCESS = "\nCommand completed successfully.\n\n"
LINE = re.compile(r"^(ERROR|INFO |TRACE) \d\d:\d\d:\d\d \(\S+,\d+\): ")

PRODUCT_INFO = (
    "[ProductInfo]\r\n"
    "productCode = ez\r\n"
    "patchName = yez_winnt_qvma_fp0001\r\n"
    "patchDescriptiveName = Fix pack 1\r\n"
    "productVer = 06\r\n"
    "productRel = 10\r\n"
    "productMod = 00\r\n"
    "productLvl = 01\r\n"
)


def not_successful(home):
    return ("\nCommand completed with errors. For more information, see the "
            "qormpatch.log file under:\n%spatchlogs/\n\n" % home)


class QormpatchTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qormpatch_e2e")
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_patch(self, *args, debug=False):
        env = {k: v for k, v in os.environ.items() if k not in ("PATCH_DEBUG", "BRENWICK_HOME")}
        if debug:
            env["PATCH_DEBUG"] = "1"
        return subprocess.run([BIN] + list(args), cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=30)

    def descriptor(self, text, name="patch.ini"):
        path = os.path.join(self.work, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def log_text(self, home):
        with open(os.path.join(home, "patchlogs", "qormpatch.log")) as f:
            return f.read()

    def assert_log(self, home, *args):
        log = self.log_text(home)
        self.assertRegex(log, r"^=+\n QORM Patch Log File\n   System Name: \S+\n"
                              r"   User Name:   root\n   Process ID:  \d+\n"
                              r"   Build Date:  \d\d/\d\d/\d\d \d\d:\d\d:\d\d\n=+\n")
        lines = log.split("\n")[7:-1]
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, LINE)
        messages = [line.split("): ", 1)[1] for line in lines]
        self.assertEqual(messages[0], "main entry")
        self.assertEqual(messages[1:2 + len(args)],
                         ["arg[%d]: %s" % (i, a) for i, a in enumerate([BIN] + list(args))])
        return messages

    def test_valid_descriptor_in_either_order(self):
        path = self.descriptor(PRODUCT_INFO)
        for args in (["-h", self.home, "-vi", path], ["-vi", path, "-h", self.home]):
            with self.subTest(args=args):
                shutil.rmtree(os.path.join(self.home, "patchlogs"), ignore_errors=True)
                run = self.run_patch(*args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, "\n%s is valid\n\n" % path + SUCCESS)
                self.assertEqual(run.stderr, "")
                messages = self.assert_log(self.home + "/", *args)
                self.assertIn("Command completed successfully.", messages)
                self.assertEqual(messages[-1], "main = 0")

    def test_descriptor_failures(self):
        without_key = PRODUCT_INFO.replace("patchName = yez_winnt_qvma_fp0001\r\n", "")
        cases = [
            ("no product section", self.descriptor("[PreReqs]\nyhz=06100000\n", "a.ini"), 6,
             "Missing required section: ProductInfo"),
            ("missing key", self.descriptor(without_key, "b.ini"), 7,
             "Missing required property: patchName"),
            ("unreadable", os.path.join(self.work, "absent.ini"), 5,
             "Unable to read file [%s]: No such file or directory"
             % os.path.join(self.work, "absent.ini")),
            ("a folder", self.work, 5, "Unable to read file [%s]: Invalid argument" % self.work),
        ]
        for name, path, code, message in cases:
            with self.subTest(name):
                run = self.run_patch("-h", self.home, "-vi", path)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(run.stderr, "\n%s\n\n" % message)
                self.assertEqual(run.stdout, not_successful(self.home + "/"))
                self.assertIn("main = %d" % code, self.log_text(self.home))

    def test_usage_errors(self):
        path = self.descriptor(PRODUCT_INFO)
        h = self.home
        cases = [
            ("no arguments", []),
            ("six arguments", ["-h", h, "-i", path, "-t", path]),
            ("-h twice", ["-h", h, "-h", h]),
            ("option last of three", ["-h", h, "-vi"]),
            ("an unknown argument", ["-h", h, "-x", path]),
            ("no -h", ["-vi", path, "-i", path]),
            ("options match case", ["-H", h, "-vi", path]),
            ("-utest with one more", ["x", h, "-utest", "more"]),
            ("-utest not third", ["-utest", h, "x"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                run = self.run_patch(*args)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, USAGE)
                self.assertEqual(run.stderr, "")
                self.assertFalse(os.path.exists(os.path.join(h, "patchlogs")))

    def test_missing_home(self):
        home = os.path.join(self.root, "absent")
        path = self.descriptor(PRODUCT_INFO)
        for args in (["-h", home, "-vi", path], ["x", home, "-utest"]):
            with self.subTest(args=args):
                run = self.run_patch(*args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, "Invalid path to QORM home: %s/\n" % home)
                self.assertEqual(run.stdout, "")
                for folder in (self.root, self.work, self.home):
                    self.assertFalse(os.path.exists(os.path.join(folder, "patchlogs")), folder)

    def test_home_with_a_blank(self):
        home = os.path.join(self.root, "my qorm")
        os.mkdir(home)
        path = self.descriptor(PRODUCT_INFO)
        run = self.run_patch("-h", home, "-vi", path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "\n%s is valid\n\n" % path + SUCCESS)
        self.assert_log(home + "/", "-h", home, "-vi", path)

    def test_home_given_with_trailing_slash_and_failure_names_its_log_folder(self):
        run = self.run_patch("-h", self.home + "/", "-vi", os.path.join(self.work, "absent.ini"))
        self.assertEqual(run.returncode, 5)
        self.assertEqual(run.stdout, not_successful(self.home + "/"))

    def test_debug_setting_logs_to_standard_output(self):
        path = self.descriptor(PRODUCT_INFO)
        run = self.run_patch("-h", self.home, "-vi", path, debug=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith("=" * 78 + "\n QORM Patch Log File\n"), run.stdout)
        self.assertIn("\n%s is valid\n\n" % path, run.stdout)
        self.assertRegex(run.stdout, r"\nTRACE \d\d:\d\d:\d\d \(\S+,\d+\): main = 0\n$")
        self.assertFalse(os.path.exists(os.path.join(self.home, "patchlogs")))

    def test_unusable_log_goes_on(self):
        with open(os.path.join(self.home, "patchlogs"), "w") as f:
            f.write("a file where the log folder belongs\n")
        path = self.descriptor(PRODUCT_INFO)
        run = self.run_patch("-h", self.home, "-vi", path)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "\n%s is valid\n\n" % path + SUCCESS)
        report = "Unable to write to log file: %s/patchlogs/qormpatch.log\n" % self.home
        self.assertTrue(run.stderr)
        self.assertEqual(run.stderr, report * run.stderr.count(report))

    def test_utest_runs_with_the_second_argument_as_home(self):
        run = self.run_patch("anything", self.home, "-utest")
        self.assertEqual(run.returncode, 0)
        self.assertTrue(run.stdout.startswith(
            "----------------------------------------\n- Testing patchProcesser API's\n"
            "----------------------------------------\n"), run.stdout)
        self.assertTrue(run.stdout.endswith(SUCCESS))
        self.assertTrue(run.stderr.startswith("Can't create patch processor, Error: "), run.stderr)
        self.assert_log(self.home + "/", "anything", self.home, "-utest")

    def test_install_and_report_are_not_available_yet(self):
        path = self.descriptor(PRODUCT_INFO)
        for option in ("-i", "-t"):
            with self.subTest(option):
                run = self.run_patch("-h", self.home, option, path)
                self.assertEqual(run.returncode, 8)
                self.assertIn("is not available in this build: %s" % path, run.stderr)
                self.assertEqual(run.stdout, not_successful(self.home + "/"))


if __name__ == "__main__":
    unittest.main()
