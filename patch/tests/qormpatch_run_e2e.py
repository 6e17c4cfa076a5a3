"""qormpatch -i and -t for real: cabinets made with gcab in a temporary home
with the fake installer tools (YuzPvlist, yuzcli), version files and
running instances; the descriptor's commands, the stop and restart of the
agents, the file moves, the executable's copies, the version file, the
patch history and the report."""
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
import unittest

BIN = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "qormpatch")
FIXTURES = os.path.join(os.environ.get("SUITE_SOURCE", "."), "patch", "tests", "fixtures")
GCAB = shutil.which("gcab")
USER = pwd.getpwuid(os.geteuid()).pw_name

SUCCESS = "\nCommand completed successfully.\n\n"
START_FAILURE = ("\nA failure occurred while attempting to launch a process to call QORM commands.\n"
                 "Command completed with errors. For more information, see the qormpatch.log\n\n")
LINE = re.compile(r"^(ERROR|INFO |TRACE) \d\d:\d\d:\d\d \(\S+,\d+\): ")
RULE = "#" * 80
HISTORY_HEADER = [
    RULE,
    "# Haldor Zestro Monitoring Patch History File",
    "#",
    "# Format: <Product Code> | <Architecture> | <Comp> | <Patch Name> | PASS/FAIL | <user> | <date>",
    RULE,
]
EZ_VER = ("[COMPONENT INFO]\r\nProduct Code=ez\r\n\r\nDesc=Monitoring Agent for EZ\r\n"
          "VRMF=06.10.00.00\r\n\r\nComponentID=AGENT\r\n")


def descriptor(code, name, descriptive, level, exe=None, sections=""):
    text = ("[ProductInfo]\r\nproductCode = %s\r\npatchName = %s\r\npatchDescriptiveName = %s\r\n"
            "productVer = 06\r\nproductRel = 10\r\nproductMod = 00\r\nproductLvl = %s\r\n"
            % (code, name, descriptive, level))
    if exe:
        text += "productEXE = %s\r\n" % exe
    return text + sections


def not_successful(home):
    return ("\nCommand completed with errors. For more information, see the "
            "qormpatch.log file under:\n%spatchlogs/\n\n" % home)


class PatchRunBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qormpatch_run")
        self.home = os.path.join(self.root, "home") + "/"
        self.patches = os.path.join(self.root, "patches")
        os.makedirs(self.patches)
        self.build_home()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("PATCH_DEBUG", "BRENWICK_HOME", "WIN_LOCKED_FILES",
                                 "WIN_REGISTRY_ROOT")}
        self.env["QORMPATCH_TEST_STOP_WAIT_MS"] = "0"

    def build_home(self):
        """The home as a fresh installation has it (any earlier one goes)."""
        shutil.rmtree(self.home, ignore_errors=True)
        self.inst = os.path.join(self.home, "InstallQORM")
        shutil.copytree(os.path.join(FIXTURES, "InstallQORM"), self.inst)
        os.makedirs(os.path.join(self.inst, "ver"))
        self.agt = os.path.join(self.home, "agtqorm6")
        os.makedirs(os.path.join(self.agt, "agentdepot"))
        for name in ("yezvzm.exe", "yezvzm_inst1.exe", "YEZVZM_INST2.EXE", "yezvzm_inst1.log",
                     "other.exe"):
            self.write(os.path.join(self.agt, name), "old " + name)
        self.write(os.path.join(self.inst, "ver", "yez_agent.ver"), EZ_VER)
        self.install("cz", "06.10.00.00", "CLI_COMPONENT", "ycz_cli.ver", "Command line")
        self.install("oz", "06.10.00.00", "AGENT", "yoz_agent.ver", "OS Agent")
        self.running("EZ inst1")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as out:
            out.write(text)

    @staticmethod
    def read(path):
        with open(path, newline="") as f:
            return f.read()

    def install(self, code, vrmf, component_id, name, desc):
        self.write(os.path.join(self.inst, "ver", name),
                   "[COMPONENT INFO]\r\nProduct Code=%s\r\nDesc=%s\r\nVRMF=%s\r\nComponentID=%s\r\n"
                   % (code, desc, vrmf, component_id))

    def running(self, *entries):
        self.write(os.path.join(self.inst, "running.txt"), "".join(e + "\n" for e in entries))

    def cabinet(self, name, files, folder=None):
        stage = os.path.join(self.root, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        for path, text in files.items():
            self.write(os.path.join(stage, path), text)
        target = os.path.join(folder or self.patches, name)
        subprocess.run([GCAB, "-c", target] + list(files), cwd=stage, check=True,
                       capture_output=True, timeout=30)
        shutil.rmtree(stage)
        return target

    def ez_patch(self, level="02", sections="", extra=None, name=None, folder=None):
        files = {
            "patch.ini": descriptor("ez", "fp%s" % level, "EZ fix pack %s" % level, level,
                                    "yezvzm.exe", sections),
            "updated_files/agtqorm6/yezvzm.exe": "new exe",
            "updated_files/bin/new.txt": "new text",
        }
        files.update(extra or {})
        return self.cabinet(name or "yez_winnt_qvma_fp00%s.cab" % level, files, folder)

    def cz_patch(self, folder=None):
        return self.cabinet("ycz_winnt_qbnx_fp0001.cab", {
            "patch.ini": descriptor("cz", "ycz_winnt_qbnx_fp0001", "CZ fix pack 1", "01"),
            "updated_files/bin/ycz.txt": "ycz text",
        }, folder)

    def qormpatch(self, option, path, home=None, cwd=None):
        return subprocess.run([BIN, "-h", home or self.home, option, path], cwd=cwd or self.root,
                              env=self.env, capture_output=True, text=True, timeout=60)

    def log(self):
        return self.read(os.path.join(self.home, "patchlogs", "qormpatch.log"))

    def calls(self):
        path = os.path.join(self.inst, "calls.log")
        return self.read(path).splitlines() if os.path.exists(path) else []

    def history(self):
        return self.read(os.path.join(self.home, "patchlogs", "patches.hist")).splitlines()

    def record(self, code, comp, name, result):
        return re.compile(r"^%s \| winnt \| %s \| %s \| %s \| %s \| \d\d/\d\d/\d{4} \d\d:\d\d:\d\d$"
                          % (code, comp, re.escape("%-20s" % name), result,
                             re.escape("%-15s" % USER)))

    def assert_records(self, *records):
        lines = self.history()
        self.assertEqual(lines[:5], HISTORY_HEADER)
        self.assertEqual(len(lines), 5 + len(records), lines)
        for line, pattern in zip(lines[5:], records):
            self.assertRegex(line, self.record(*pattern))

    def rc(self):
        return self.read(os.path.join(self.agt, "agentdepot", "rc.txt"))

    def tree(self, skip=("temp", "patchlogs")):
        found = {}
        for folder, dirs, files in os.walk(self.home):
            rel = os.path.relpath(folder, self.home)
            for name in dirs:
                found[os.path.normpath(os.path.join(rel, name))] = None
            for name in files:
                found[os.path.normpath(os.path.join(rel, name))] = self.read(
                    os.path.join(folder, name))
        return {k: v for k, v in found.items() if k.split(os.sep)[0] not in skip}


class InstallTest(PatchRunBase):
    SECTIONS = ("[PrePatchCommands]\r\nsh prepatch.sh\r\n[PreCommands]\r\nsh marker.sh\r\n"
                "[PostCommands]\r\nsh post.sh\r\n")
    SCRIPTS = {
        "prepatch.sh": "echo prepatch >> ../../InstallQORM/calls.log\n",
        "marker.sh": "echo marker >> ../../InstallQORM/calls.log\n",
        "post.sh": "echo post >> ../../InstallQORM/calls.log\n",
    }

    def fixture(self):
        self.ez_patch(sections=self.SECTIONS, extra=self.SCRIPTS)
        self.cz_patch()

    def test_install(self):
        self.fixture()
        run = self.qormpatch("-i", self.patches)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, SUCCESS, ""))
        log = self.log()
        self.assertLess(log.index("Extracted %stemp/ycz/patch.ini" % self.home),
                        log.index("Extracted %stemp/yez/patch.ini" % self.home))
        self.assertEqual(self.calls(), ["prepatch", "-stopagent -ayez -iinst1", "marker", "post",
                                        "-startagent -ayez -iinst1"])
        self.assertEqual(self.read(os.path.join(self.home, "bin", "new.txt")), "new text")
        self.assertEqual(self.read(os.path.join(self.home, "bin", "ycz.txt")), "ycz text")
        for name in ("yezvzm.exe", "yezvzm_inst1.exe", "YEZVZM_INST2.EXE"):
            self.assertEqual(self.read(os.path.join(self.agt, name)), "new exe", name)
        for name in ("yezvzm_inst1.log", "other.exe"):
            self.assertEqual(self.read(os.path.join(self.agt, name)), "old " + name)
        self.assertEqual(self.read(os.path.join(self.inst, "ver", "yez_agent.ver")),
                         "[COMPONENT INFO]\nProduct Code=ez\nDesc=Monitoring Agent for EZ\n"
                         "VRMF=06100002\nComponentID=AGENT\n\n")
        # "YCZ_cli.ver" is found as the installer's "ycz_cli.ver".
        self.assertIn("VRMF=06100001\n", self.read(os.path.join(self.inst, "ver", "ycz_cli.ver")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.inst, "ver"))),
                         ["ycz_cli.ver", "yez_agent.ver", "yoz_agent.ver"])
        self.assert_records(("ycz", "qbnx", "ycz_winnt_qbnx_fp0001", "PASS"),
                            ("yez", "qvma", "fp02", "PASS"))
        # Every line opens with the prefix but the continuation lines of the
        # multi-line entries: the logged listing of YuzPvlist, and the empty
        # line after a logged tool output that ends with a line feed.
        others = [line for line in log.split("\n")[7:-1] if line and not LINE.match(line)]
        self.assertEqual(others, ["=" * 32, "Host name : test", "Install   : %s" % self.home,
                                  "PC  Description                           Status",
                                  "--  ------------------------------------  -------",
                                  "agent EZ Monitoring Agent ..Running inst1"])
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [])
        self.assertFalse(os.path.exists(os.path.join(self.agt, "agentdepot", "rc.txt")))

    def test_report(self):
        self.fixture()
        before = self.tree()
        run = self.qormpatch("-t", self.patches)
        h = self.home
        bar = "\n" + "=" * 70 + "\n"
        expected = (
            bar + "Processing patch file: %s/ycz_winnt_qbnx_fp0001.cab\n    CZ fix pack 1\n\n"
            % self.patches +
            "No commands to be executed before the agent instances are stopped.\n\n"
            "No instances of running dependent agents to stop or restart.\n\n"
            "No commands to be executed after stopping the agent instances.\n\n"
            "\nThe following files will be installed or replaced with new files:\n"
            "    %sbin/ycz.txt\n\n" % h +
            "No commands to be executed before starting the agent instances.\n\n" +
            bar + "Processing patch file: %s/yez_winnt_qvma_fp0002.cab\n    EZ fix pack 02\n\n"
            % self.patches +
            "The following commands will be executed before agent instances are stopped:\n"
            "    sh prepatch.sh\n\n"
            "The following agent instances will be stopped during the patch application and "
            "restarted afterwards:\n    inst1 instance of Monitoring Agent for EZ\n\n"
            "The following commands will be executed after agent instances are stopped:\n"
            "    sh marker.sh\n\n"
            "\nThe following files will be installed or replaced with new files:\n"
            "    %sagtqorm6/yezvzm.exe\n    %sbin/new.txt\n\n" % (h, h) +
            "The following files will be updated with a new copy of %sagtqorm6/yezvzm.exe\n"
            "    %sagtqorm6/YEZVZM_INST2.EXE\n    %sagtqorm6/yezvzm_inst1.exe\n\n" % (h, h, h) +
            "The following commands will be executed before restarting any previously stopped "
            "agents:\n    sh post.sh\n\n" + SUCCESS)
        self.assertEqual(run.stdout, expected)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertNotIn("/./", run.stdout)
        self.assertEqual(self.tree(), before)
        # No history record: only the log is written.
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "patchlogs"))),
                         ["qormpatch.lock", "qormpatch.log"])
        self.assertEqual(self.calls(), [])
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [])


class FailureTest(PatchRunBase):
    """Failed installations keep what was done, say so, write a FAIL record
    and restart the operating-system agent with the failing step's code."""

    ALL = "[Dependents]\r\nall\r\n"

    def setUp(self):
        super().setUp()
        self.running("EZ inst1", "OZ")

    def test_a_pre_command_that_fails(self):
        path = self.ez_patch(sections=self.ALL + "[PreCommands]\r\nsh a_fail.sh\r\nsh b_second.sh\r\n",
                             extra={"a_fail.sh": "exit 2\n",
                                    "b_second.sh": "echo second >> ../../InstallQORM/calls.log\n"})
        run = self.qormpatch("-i", path)
        self.assertEqual(run.returncode, 21)
        self.assertEqual(run.stderr, "\nBad return code from sh a_fail.sh: 2\n\n")
        self.assertEqual(run.stdout, not_successful(self.home))
        self.assertEqual(self.calls(), ["-stopagent -ayez -iinst1", "-stopagent -ayoz",
                                        "-startagent -ayoz"])
        self.assertEqual(self.rc(), "21")
        self.assert_records(("yez", "qvma", "fp02", "FAIL"))
        self.assertFalse(os.path.exists(os.path.join(self.home, "bin")))
        self.assertTrue(os.path.isdir(os.path.join(self.home, "temp", "yez")))

    def test_a_pre_command_naming_a_missing_program(self):
        path = self.ez_patch(sections=self.ALL + "[PreCommands]\r\nno_such_program_46 x\r\n")
        run = self.qormpatch("-i", path)
        self.assertEqual(run.returncode, 231)
        self.assertEqual(run.stdout, START_FAILURE)
        self.assertIn("Unable to run no_such_program_46 x", run.stderr)
        self.assertEqual(self.calls()[-1], "-startagent -ayoz")
        self.assertEqual(self.rc(), "21")
        self.assert_records(("yez", "qvma", "fp02", "FAIL"))
        self.assertIn("ERROR: Unable to create process: 2", self.log())

    def test_installer_tools_that_cannot_start(self):
        # The batch tool: the stop fails (15), the run's failure path runs,
        # then the fixed lines and 999.
        path = self.ez_patch()
        os.remove(os.path.join(self.inst, "Batch", "yuzcli"))
        run = self.qormpatch("-i", path)
        self.assertEqual((run.returncode, run.stdout), (231, START_FAILURE))
        self.assertIn("\nUnable to stop instance inst1 of agent for product Monitoring Agent for EZ.  ", run.stderr)
        self.assert_records(("yez", "qvma", "fp02", "FAIL"))
        self.assertFalse(os.path.exists(os.path.join(self.home, "bin")))
        # The listing tool: nothing counts as installed.
        os.remove(os.path.join(self.inst, "YuzPvlist"))
        run = self.qormpatch("-i", path)
        self.assertEqual((run.returncode, run.stdout), (231, START_FAILURE))
        self.assertIn("cannot be located in the .ver files", run.stderr)
        self.assertIn("Unable to run pvlist -r", self.log())

    def test_a_file_where_the_patch_has_a_folder(self):
        self.write(os.path.join(self.home, "bin"), "a file")
        path = self.ez_patch(sections=self.ALL)
        run = self.qormpatch("-i", path)
        self.assertEqual(run.returncode, 25)
        self.assertIn("Could not move file %stemp/yez/updated_files/./bin/new.txt to %s./bin/new.txt"
                      % (self.home, self.home), run.stderr)
        self.assertEqual(self.rc(), "25")
        self.assertEqual(self.calls(), ["-stopagent -ayez -iinst1", "-stopagent -ayoz",
                                        "-startagent -ayoz"])
        # The executable moved before the failure stays in place.
        self.assertEqual(self.read(os.path.join(self.agt, "yezvzm.exe")), "new exe")
        self.assert_records(("yez", "qvma", "fp02", "FAIL"))

    def locked(self, *paths):
        lock_list = os.path.join(self.root, "locked.txt")
        self.write(lock_list, "".join(p + "\n" for p in paths))
        self.env["WIN_LOCKED_FILES"] = lock_list

    def test_a_locked_copy_target(self):
        self.locked(os.path.join(self.agt, "yezvzm_inst1.exe"))
        run = self.qormpatch("-i", self.ez_patch())
        self.assertEqual(run.returncode, 33)
        self.assertIn("An attempt to copy %syezvzm.exe to %syezvzm_inst1.exe failed."
                      % (self.agt + "/", self.agt + "/"), run.stderr)
        self.assertEqual(self.read(os.path.join(self.agt, "yezvzm_inst1.exe")),
                         "old yezvzm_inst1.exe")
        self.assert_records(("yez", "qvma", "fp02", "FAIL"))

    def test_a_locked_move_target_is_renamed_and_queued(self):
        target = os.path.join(self.home, "bin", "new.txt")
        self.write(target, "old text")
        self.locked(target)
        run = self.qormpatch("-i", self.ez_patch())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(self.read(target), "new text")
        self.assertEqual(self.read(os.path.join(self.home, "bin", "new.txx")), "old text")
        value = os.path.join(self.home, "registry", "HKEY_LOCAL_MACHINE", "SYSTEM",
                             "CurrentControlSet", "Control", "Session Manager",
                             "PendingFileRenameOperations")
        with open(value, "rb") as f:
            data = f.read()
        self.assertEqual(data, b"REG_MULTI_SZ\n\\??\\" + (self.home + "./bin/new.txx").encode()
                         + b"\0\0\0")
        self.assert_records(("yez", "qvma", "fp02", "PASS"))

    def test_a_running_hub_server(self):
        self.install("hz", "06.10.00.00", "HUBSRV", "yhz_hubsrv.ver", "Hub server")
        self.running("HZ")
        path = self.cabinet("yhz_winnt_qhub_fp0001.cab", {
            "patch.ini": descriptor("hz", "hub1", "Hub fix 1", "01")})
        text = ("The %s file\nincludes updates for the Zestro Enterprise Monitoring Server. The "
                "server\nis currently running and must be stopped before the updates can be\n"
                "applied. The updates will not be applied at this time. Please stop the\n"
                "server before attempting to install this patch again." % path)
        run = self.qormpatch("-i", path)
        self.assertEqual(run.returncode, 35)
        # The long text once, then the empty status text between line feeds.
        self.assertEqual(run.stderr, "\n\n%s\n\n\n\n" % text)
        self.assertEqual(run.stdout, not_successful(self.home))
        run = self.qormpatch("-i", self.patches)
        self.assertEqual(run.returncode, 32)
        self.assertIn("in the directory specified: %s." % self.patches, run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "patchlogs", "patches.hist")))

    def test_report_of_other_platforms_only(self):
        self.ez_patch(name="yez_li6243_qvma_fp0002.cab")
        self.ez_patch(name="yez_sol8_qvma_fp0002.cab")
        run = self.qormpatch("-t", self.patches)
        self.assertEqual(run.returncode, 32)
        self.assertEqual(run.stderr, "\nUnable to locate or install patch files which are applicable "
                         "to this\nsystem in the directory specified: %s.\n\n" % self.patches)
        self.assertEqual(run.stdout, not_successful(self.home))


class PackageTest(PatchRunBase):
    def test_a_folder_of_folders_only(self):
        os.makedirs(os.path.join(self.patches, "sub"))
        self.ez_patch(folder=os.path.join(self.patches, "sub"))
        run = self.qormpatch("-i", self.patches)
        self.assertEqual(run.returncode, 31)
        self.assertEqual(run.stderr, "\nUnable to locate patch files in directory specified: %s\n\n"
                         % self.patches)

    def test_another_platform_beside_a_valid_patch(self):
        other = self.ez_patch(name="yez_li6243_qvma_fp0002.cab")
        self.ez_patch(level="03")
        run = self.qormpatch("-i", self.patches)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertIn("File is not an applicable patch and will be ignored: %s" % other, self.log())
        self.assert_records(("yez", "qvma", "fp03", "PASS"))

    def test_the_first_applicable_patch_fails_its_prerequisites(self):
        self.cabinet("yez_winnt_qvma_fp0001.cab", {
            "patch.ini": descriptor("ez", "fp01", "EZ 1", "01", None, "[PreReqs]\r\nqz = 06.10.00.00\r\n"),
            "updated_files/bin/one.txt": "one"})
        self.ez_patch()
        run = self.qormpatch("-i", self.patches)
        self.assertEqual(run.returncode, 32)
        self.assertIn("Missing patch prerequisite: yqz 06.10.00.00", self.log())
        self.assertFalse(os.path.exists(os.path.join(self.home, "bin")))
        self.assertEqual(self.calls(), [])

    def test_targets_run_in_their_order(self):
        self.install("hz", "06.10.00.00", "HUBSRV", "yhz_hubsrv.ver", "Hub server")
        self.ez_patch()
        self.cabinet("yhz_winnt_qhub_fp0001.cab", {
            "patch.ini": descriptor("hz", "hub1", "Hub fix 1", "01")})
        self.cz_patch()
        run = self.qormpatch("-i", self.patches)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assert_records(("ycz", "qbnx", "ycz_winnt_qbnx_fp0001", "PASS"),
                            ("yhz", "qhub", "hub1", "PASS"), ("yez", "qvma", "fp02", "PASS"))
        self.assertIn("VRMF=06100001\n", self.read(os.path.join(self.inst, "ver", "yhz_hubsrv.ver")))

    def test_a_portal_client_patch_without_the_portal_client(self):
        path = self.cabinet("yez_winnt_qprtd_fp0001.cab", {
            "patch.ini": descriptor("ez", "p1", "Portal 1", "01")})
        run = self.qormpatch("-i", path)
        self.assertEqual(run.returncode, 34)
        self.assertIn("QPRTS support not installed for: yez", self.log())

    def test_a_failing_second_patch_leaves_the_first_installed(self):
        self.cz_patch()
        self.ez_patch(sections="[PreCommands]\r\nsh fail.sh\r\n", extra={"fail.sh": "exit 3\n"})
        run = self.qormpatch("-i", self.patches)
        self.assertEqual(run.returncode, 21)
        self.assertEqual(self.read(os.path.join(self.home, "bin", "ycz.txt")), "ycz text")
        self.assert_records(("ycz", "qbnx", "ycz_winnt_qbnx_fp0001", "PASS"),
                            ("yez", "qvma", "fp02", "FAIL"))
        # The stopped instance of the failed patch stays stopped.
        self.assertEqual(self.calls(), ["-stopagent -ayez -iinst1"])


class MendTest(PatchRunBase):
    def test_second_patch_of_a_product_writes_its_own_outcome(self):
        self.running("EZ inst1", "OZ")
        self.ez_patch(sections="[Dependents]\r\nall\r\n")
        self.ez_patch(level="03", sections="[Dependents]\r\nall\r\n")
        run = self.qormpatch("-i", self.patches)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        # The second patch's cleanUp found no work folder (27) before it ran.
        self.assertIn("Unable to remove temporary directory: %stemp/yez" % self.home, self.log())
        self.assertEqual(self.rc(), "0")
        self.assert_records(("yez", "qvma", "fp02", "PASS"), ("yez", "qvma", "fp03", "PASS"))
        self.assertEqual(self.calls().count("-startagent -ayoz"), 2)

    def test_a_quoted_program_with_a_blank(self):
        script = "#!/bin/sh\nprintf '%s|' \"$@\" > ../../args.txt\n"
        path = self.ez_patch(sections='[PreCommands]\r\n"tool with blank.sh" "a b" c\r\n',
                             extra={"tool with blank.sh": script})
        run = self.qormpatch("-i", path)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(self.read(os.path.join(self.home, "args.txt")), "a b|c|")

    def test_the_stop_wait_setting(self):
        # The wait follows the setting: long enough to see, far below 10 s.
        self.env["QORMPATCH_TEST_STOP_WAIT_MS"] = "1500"
        began = time.monotonic()
        run = self.qormpatch("-i", self.ez_patch())
        elapsed = time.monotonic() - began
        self.assertEqual(run.returncode, 0)
        self.assertGreaterEqual(elapsed, 1.5)
        # The wait is the time between the log line that announces it and
        # the next one: a whole run on a loaded machine may take longer than
        # the default wait, the wait alone stays far below it.
        lines = self.log().splitlines()
        at = [i for i, line in enumerate(lines)
              if "Sleeping for 10 seconds to wait for agents to stop" in line]
        self.assertEqual(len(at), 1, lines)
        clocks = [re.search(r" (\d\d):(\d\d):(\d\d) \(", line) for line in lines[at[0]:at[0] + 2]]
        self.assertTrue(all(clocks), lines[at[0]:at[0] + 2])
        start, end = ((int(h) * 60 + int(m)) * 60 + int(s) for h, m, s in (c.groups() for c in clocks))
        self.assertLess((end - start) % 86400, 9)

class HomeFormTest(PatchRunBase):
    """A relative home, from the home's parent or from the home itself,
    installs exactly as the absolute form does."""

    SECTIONS = "[Dependents]\r\nall\r\n[PreCommands]\r\nsh marker.sh\r\n"
    SCRIPTS = {"marker.sh": 'echo "marker $BRENWICK_HOME" >> ../../InstallQORM/calls.log\n'}

    def install_with(self, home, cwd):
        self.build_home()
        self.running("EZ inst1", "OZ")
        run = self.qormpatch("-i", self.patch, home=home, cwd=cwd)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, SUCCESS, ""))
        self.assert_records(("yez", "qvma", "fp02", "PASS"))
        self.assertIn("Install   : %s\n" % self.home, self.log())
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [])
        return self.tree()

    def test_relative_homes_install_as_the_absolute_one(self):
        self.patch = self.ez_patch(sections=self.SECTIONS, extra=self.SCRIPTS)
        expected = self.install_with(self.home, self.root)
        self.assertEqual(self.read(os.path.join(self.home, "bin", "new.txt")), "new text")
        self.assertIn("VRMF=06100002\n", self.read(os.path.join(self.inst, "ver", "yez_agent.ver")))
        self.assertEqual(self.calls(), ["-stopagent -ayez -iinst1", "-stopagent -ayoz",
                                        "marker %s" % self.home, "-startagent -ayez -iinst1",
                                        "-startagent -ayoz"])
        self.assertEqual(self.rc(), "0")
        for home, cwd in (("home", self.root), ("./home/", self.root), (".", self.home),
                          ("../home", self.patches)):
            with self.subTest(home=home, cwd=cwd):
                self.assertEqual(self.install_with(home, cwd), expected)


class LinkTest(PatchRunBase):
    """A link in the work folder's place, or in its tree, is removed and
    never followed: its target keeps everything, for -i and for -t."""

    def victim(self):
        folder = os.path.join(self.root, "victim")
        shutil.rmtree(folder, ignore_errors=True)
        self.write(os.path.join(folder, "keep.txt"), "keep")
        self.write(os.path.join(folder, "bin", "keep2.txt"), "keep2")
        return folder

    def contents(self, folder):
        found = {}
        for at, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(at, name)
                found[os.path.relpath(path, folder)] = (None if os.path.isdir(path)
                                                        else self.read(path))
        return found

    def test_links_at_the_work_folder_and_in_its_tree(self):
        patch = self.ez_patch()
        work = os.path.join(self.home, "temp", "yez")
        places = (work, os.path.join(work, "updated_files"),
                  os.path.join(work, "updated_files", "bin"), os.path.join(work, "patch.ini"))
        for option in ("-i", "-t"):
            for place in places:
                with self.subTest(option=option, link=os.path.relpath(place, self.home)):
                    self.build_home()
                    victim = self.victim()
                    before = self.contents(victim)
                    os.makedirs(os.path.dirname(place), exist_ok=True)
                    os.symlink(victim, place)
                    run = self.qormpatch(option, patch)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertEqual(self.contents(victim), before)
                    self.assertFalse(os.path.lexists(work))
                    installed = os.path.exists(os.path.join(self.home, "bin", "new.txt"))
                    self.assertEqual(installed, option == "-i")

    def test_links_at_the_files_written_as_root(self):
        # rc.txt, patches.hist and the log are names known in advance in
        # folders another user may write: nothing is written through a link
        # planted there, and the installation itself goes on.
        self.running("EZ inst1", "OZ")
        patch = self.ez_patch(sections="[Dependents]\r\nall\r\n")
        victim = os.path.join(self.root, "crontab")
        self.write(victim, "precious\n")
        rc_txt = os.path.join(self.agt, "agentdepot", "rc.txt")
        history = os.path.join(self.home, "patchlogs", "patches.hist")
        os.makedirs(os.path.dirname(history))
        os.symlink(victim, rc_txt)
        os.symlink(victim, history)
        run = self.qormpatch("-i", patch)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(self.read(victim), "precious\n")
        self.assertFalse(os.path.islink(rc_txt))
        self.assertEqual(self.rc(), "0")
        self.assertTrue(os.path.islink(history))
        self.assertIn("is a symbolic link", self.log())
        self.assertEqual(self.read(os.path.join(self.home, "bin", "new.txt")), "new text")
        self.assertIn("VRMF=06100002", self.read(os.path.join(self.inst, "ver", "yez_agent.ver")))

        # A link at the log: the log is not written through, the run goes on
        # and says on standard error that it cannot write the log.
        self.build_home()
        self.running("EZ inst1")
        log = os.path.join(self.home, "patchlogs", "qormpatch.log")
        os.makedirs(os.path.dirname(log))
        os.symlink(victim, log)
        run = self.qormpatch("-i", patch)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertNotEqual(run.stderr, "")
        self.assertEqual(self.read(victim), "precious\n")
        self.assertEqual(self.read(os.path.join(self.home, "bin", "new.txt")), "new text")


class ConcurrentTest(PatchRunBase):
    """Two installations on one home at once: one installs, the other is
    refused at once with its message and 16, and the home then equals that
    of the one installation alone."""

    HOLD = ("touch ../../started\n"
            "i=0\nwhile [ ! -f ../../go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n")

    def patch(self, level):
        folder = os.path.join(self.patches, level)
        os.makedirs(folder, exist_ok=True)
        return self.ez_patch(level=level, folder=folder,
                             sections="[PrePatchCommands]\r\nsh hold.sh\r\n",
                             extra={"hold.sh": self.HOLD,
                                    "updated_files/bin/level.txt": level})

    def start(self, path):
        return subprocess.Popen([BIN, "-h", self.home, "-i", path], cwd=self.root, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def refused(self, run_or_code, stdout, stderr):
        self.assertEqual((run_or_code, stderr, stdout),
                         (16, "\nAnother installation is running in %s. Nothing was changed; run "
                              "this one again when the other has ended.\n\n" % self.home,
                          not_successful(self.home)))

    def test_two_installations_started_together(self):
        patches = {"02": self.patch("02"), "03": self.patch("03")}
        runs = {level: self.start(path) for level, path in patches.items()}
        go = os.path.join(self.home, "go")
        try:
            deadline = time.monotonic() + 30
            while all(r.poll() is None for r in runs.values()) and time.monotonic() < deadline:
                time.sleep(0.02)
            ended = [level for level, r in runs.items() if r.poll() is not None]
            self.assertEqual(len(ended), 1, "exactly one installation ends at once")
            loser = ended[0]
            winner = "03" if loser == "02" else "02"
            out, err = runs[loser].communicate(timeout=30)
            self.refused(runs[loser].returncode, out, err)
            # A report is refused the same way while the installation runs.
            report = self.qormpatch("-t", patches[loser])
            self.refused(report.returncode, report.stdout, report.stderr)
            # The other one goes on to its pre-patch command and waits there.
            started = os.path.join(self.home, "started")
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(os.path.exists(started))
            self.assertIsNone(runs[winner].poll())
        finally:
            self.write(go, "")
            outputs = {level: r.communicate(timeout=60) for level, r in runs.items()}
        self.assertEqual((runs[winner].returncode, outputs[winner]), (0, (SUCCESS, "")))
        together = self.tree()
        self.assertEqual(self.read(os.path.join(self.home, "bin", "level.txt")), winner)
        self.assert_records(("yez", "qvma", "fp%s" % winner, "PASS"))
        self.assertIn("VRMF=061000%s\n" % winner,
                      self.read(os.path.join(self.inst, "ver", "yez_agent.ver")))
        # The same installation alone, on a fresh home.
        self.build_home()
        self.write(go, "")
        alone = self.qormpatch("-i", patches[winner])
        self.assertEqual((alone.returncode, alone.stderr), (0, ""))
        self.assertEqual(together, self.tree())


if __name__ == "__main__":
    unittest.main(verbosity=2)
