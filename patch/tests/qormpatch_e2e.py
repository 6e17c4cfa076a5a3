"""qormpatch run for real in temporary homes: validating descriptors, the
usage errors, a missing home, a home with a blank, the debug setting, the
final report, and the built-in test run's unpacking and version checks
against the fake installer tools."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "qormpatch")
FIXTURES = os.path.join(os.environ.get("SUITE_SOURCE", "."), "patch", "tests", "fixtures")
GCAB = shutil.which("gcab")

USAGE = (
    "\nUsage: qormpatch -h <QORM home> [OPTIONS]\n\n"
    "   qormpatch -h <QORM home> -i { <patch_file_directory> | <patch_file> }\n"
    "   qormpatch -h <QORM home> -t { <patch_file_directory> | <patch_file> }\n"
    "   qormpatch -h <QORM home> -vi <patch.ini>\n"
    "   qormpatch <any> <QORM home> -utest\n\n"
    "   where\n\n"
    "   -h      Specifies the QORM installation directory\n"
    "   -i      Specifies the path to the directory or patch file to be installed\n"
    "   -t      Generates a report of the actions to be taken by the patch\n"
    "   -vi     Checks that a patch descriptor (patch.ini) parses\n"
    "   -utest  Built-in test run: installs <QORM home>/temp/yez_winnt_qvma_fp0001.cab\n\n\n"
)
SUCCESS = "\nCommand completed successfully.\n\n"
BANNER = ("----------------------------------------\n- Testing patchProcesser API's\n"
          "----------------------------------------\n")
START_FAILURE = ("\nA failure occurred while attempting to launch a process to call QORM commands.\n"
                 "Command completed with errors. For more information, see the qormpatch.log\n\n")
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
        # The failure report's second line is the log folder alone.
        lines = [line for line in log.split("\n")[7:-1] if line != home + "patchlogs/"]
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
            ("--help", ["--help"]),
            ("-h without the rest", ["-h"]),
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
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout, BANNER + not_successful(self.home + "/"))
        cabinet = os.path.join(self.home, "temp", "yez_winnt_qvma_fp0001.cab")
        self.assertEqual(run.stderr, "Can't initialize patch processor, Error: "
                         "Unable to extract CAB file %s: 2\n" % cabinet)
        self.assert_log(self.home + "/", "anything", self.home, "-utest")


    def test_install_and_report_of_a_missing_path(self):
        path = os.path.join(self.work, "missing")
        for option in ("-i", "-t"):
            with self.subTest(option):
                run = self.run_patch("-h", self.home, option, path)
                self.assertEqual(run.returncode, 30)
                self.assertEqual(run.stderr, "\nUnable to locate path or file specified: %s\n\n" % path)
                self.assertEqual(run.stdout, not_successful(self.home + "/"))


class BuiltInTestRunTest(unittest.TestCase):
    """The built-in test run on home/temp/yez_winnt_qvma_fp0001.cab: the
    descriptor is unpacked into home/temp/yez and the installed versions,
    read through the fake YuzPvlist and the version files, are checked."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qormpatch_utest")
        self.home = os.path.join(self.root, "home")
        shutil.copytree(os.path.join(FIXTURES, "InstallQORM"), os.path.join(self.home, "InstallQORM"))
        os.makedirs(os.path.join(self.home, "InstallQORM", "ver"))
        os.makedirs(os.path.join(self.home, "temp"))
        self.cabinet = os.path.join(self.home, "temp", "yez_winnt_qvma_fp0001.cab")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def install(self, code, vrmf, component_id="AGENT", name=None):
        name = name or "y%s_agent.ver" % code
        with open(os.path.join(self.home, "InstallQORM", "ver", name), "w") as out:
            out.write("[COMPONENT INFO]\r\nProduct Code=%s\r\nDesc=Product %s\r\n"
                      "VRMF=%s\r\nComponentID=%s\r\n" % (code, code, vrmf, component_id))

    def make_patch(self, files):
        stage = os.path.join(self.root, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        for name, text in files.items():
            path = os.path.join(stage, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", newline="") as out:
                out.write(text)
        subprocess.run([GCAB, "-c", self.cabinet] + list(files), cwd=stage, check=True,
                       capture_output=True, timeout=30)
        shutil.rmtree(stage)

    def tree(self):
        """Every path below the test folder but the log."""
        found = set()
        logs = os.path.join("home", "patchlogs")
        for folder, dirs, files in os.walk(self.root):
            rel = os.path.relpath(folder, self.root)
            found.update(os.path.join(rel, name) for name in dirs + files)
        return {path for path in found if not path.startswith(logs)}

    def run_utest(self, code=0, said=""):
        env = {k: v for k, v in os.environ.items() if k not in ("PATCH_DEBUG", "BRENWICK_HOME")}
        env["QORMPATCH_TEST_STOP_WAIT_MS"] = "0"
        run = subprocess.run([BIN, "x", self.home, "-utest"], cwd=self.root, env=env,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, code, run.stderr)
        if code == 0:
            self.assertEqual(run.stdout, BANNER + said + SUCCESS)
        elif code != 231:
            self.assertEqual(run.stdout, BANNER + not_successful(self.home + "/"))
        return run

    def log(self):
        with open(os.path.join(self.home, "patchlogs", "qormpatch.log")) as log:
            return log.read()

    def test_an_admitted_patch_is_installed(self):
        self.install("ez", "06.10.00.01")
        self.make_patch({"patch.ini": PRODUCT_INFO, "updated_files/bin/x": "new x"})
        # No agent of ez runs, and nothing recorded that one ran: said.
        run = self.run_utest(said="The agent Product ez (yez) is not running after the "
                                  "installation. Nothing recorded that it ran before, so it was "
                                  "not started; start it if it should run.\n")
        self.assertEqual(run.stderr, "")
        work = os.path.join(self.home, "temp", "yez")
        with open(os.path.join(work, "patch.ini"), newline="") as ini:
            self.assertEqual(ini.read(), PRODUCT_INFO)
        self.assertFalse(os.path.exists(os.path.join(work, "updated_files", "bin", "x")))
        with open(os.path.join(self.home, "bin", "x")) as moved:
            self.assertEqual(moved.read(), "new x")
        self.assertIn("Extracted %s/patch.ini" % work, self.log())

    def test_a_failing_step_ends_with_its_code(self):
        self.install("ez", "06.10.00.01")
        self.make_patch({"patch.ini": PRODUCT_INFO + "[PreCommands]\r\nsh fail.sh\r\n",
                         "fail.sh": "exit 4\n"})
        run = self.run_utest(21)
        self.assertEqual(run.stderr, "Bad return code from sh fail.sh: 4\n")

    def test_refused_versions(self):
        cases = [
            ("product missing", None, 9,
             "The following product code yez for the product being updated cannot be located "
             "in the .ver files and therefore, may not be installed at this time.  Verify the "
             "product you are attempting to update is actually installed on this system.\n"),
            ("older patch", "06.10.00.02", 11,
             "Can't install backlevel patch version: 06.10.00.01. Installed version is 06.10.00.02\n"),
            ("newer release", "06.00.05.00", 10,
             "Incorrect prerequisite version for yez. Installed = 06.00.05.00, required = 06.10.00.00.\n"),
        ]
        self.make_patch({"patch.ini": PRODUCT_INFO})
        for name, installed, code, stderr in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home, "InstallQORM", "ver"))
                os.makedirs(os.path.join(self.home, "InstallQORM", "ver"))
                if installed:
                    self.install("ez", installed)
                run = self.run_utest(code)
                self.assertEqual(run.stderr, stderr)
                self.assertIn("ERROR", self.log())

    def test_missing_prerequisite_names_its_required_version(self):
        self.install("ez", "06.10.00.01")
        self.install("cz", "06.10.00.00", "CLI_COMPONENT", "ycz_cli.ver")
        self.make_patch({"patch.ini": PRODUCT_INFO + "[PreReqs]\r\ncz = 06.10.00.00\r\nqz = 06.20.00.01\r\n"})
        run = self.run_utest(9)
        self.assertEqual(run.stderr, "Missing patch prerequisite: yqz 06.20.00.01\n")

    def test_an_information_tool_that_cannot_start_leaves_nothing_installed(self):
        self.install("ez", "06.10.00.01")
        os.remove(os.path.join(self.home, "InstallQORM", "YuzPvlist"))
        self.make_patch({"patch.ini": PRODUCT_INFO})
        run = self.run_utest(231)
        self.assertEqual(run.stdout, BANNER + START_FAILURE)
        self.assertIn("cannot be located in the .ver files", run.stderr)
        self.assertIn("Unable to run pvlist -r", self.log())

    def test_hostile_cabinets_write_nothing(self):
        cases = [("parent component", b"..\\evil.txt"), ("leading separator", b"\\z\\evil.txt")]
        for name, replacement in cases:
            with self.subTest(name):
                self.make_patch({"patch.ini": PRODUCT_INFO, "zz/evil.txt": "evil"})
                with open(self.cabinet, "rb") as cab:
                    data = cab.read()
                self.assertIn(b"zz\\evil.txt", data)
                data = data.replace(b"zz\\evil.txt", replacement, 1)
                with open(self.cabinet, "wb") as cab:
                    cab.write(data)
                before = self.tree()
                run = self.run_utest(3)
                self.assertEqual(run.stderr, "Can't initialize patch processor, Error: "
                                 "Unable to extract CAB file %s: 13\n" % self.cabinet)
                self.assertEqual(self.tree(), before)
                self.assertFalse(os.path.exists("/z/evil.txt"))


if __name__ == "__main__":
    unittest.main()
