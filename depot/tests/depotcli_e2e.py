"""depotcli end to end: the real program from build/bin drives the fake
test-management product (build/tests/libfakedepot.so), registered with
platform/win/winreg in a registry root of each test's own temporary folder."""
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(os.environ.get("SUITE_BIN", os.path.join(HERE, "../../build/bin")))
TESTS = os.path.abspath(os.environ.get("SUITE_TESTS", os.path.join(BIN, "../tests")))
DEPOTCLI = os.path.join(BIN, "depotcli")
WINREG = os.path.join(BIN, "winreg")
FAKE = os.path.join(TESTS, "libfakedepot.so")
GOLDEN = os.path.join(HERE, "data", "code30.golden")

# The fake's class ids (fakedepot/FakeProduct.h).
CLASSES = {
    "SorvaneAdminServer.ZvServer": "{5A1E0C00-4D1B-4F22-9E63-7A0B1C2D3E01}",
    "ZkrServer.ZkrServer": "{5A1E0C00-4D1B-4F22-9E63-7A0B1C2D3E02}",
}

USAGE = [
    "Usage: depotcli.exe <Arguments>",
    "<Arguments>",
    "Argument 1 - [1|2|11|21|30]",
    "Argument 2 - <Project Name>",
    "Argument 3 - <Project Path>",
    "Argument 4 - <User Name>",
    "Argument 5 - <Password>",
    "Argument 6 - <Script Name>",
    "Argument 7 - <Script Type>",
]

RELEASE_LINES = [
    "Releasing DatastoreManager instance",
    "Done releasing DatastoreManager instance",
    "Deleting DatastoreManager instance",
    "Done deleting DatastoreManager instance",
]


class DepotCase(unittest.TestCase):
    """A temporary folder holding the registry root, the fake's catalogue,
    its call log and the project folder PDIR."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="depotcli-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pdir = os.path.join(self.dir, "PDIR")
        self.log_file = os.path.join(self.dir, "calls.log")
        self.env = dict(os.environ)
        for name in ("FAKEDEPOT_FAIL", "BRENWICK_HOME"):
            self.env.pop(name, None)
        self.env.update(WIN_REGISTRY_ROOT=os.path.join(self.dir, "registry"),
                        FAKEDEPOT_DIR=self.dir, FAKEDEPOT_LOG=self.log_file)
        for prog_id, clsid in CLASSES.items():
            self.winreg("set", "HKLM\\SOFTWARE\\Classes\\%s\\CLSID" % prog_id, "", "REG_SZ", clsid)
            self.winreg("set", "HKLM\\SOFTWARE\\Classes\\CLSID\\%s\\InprocServer32" % clsid, "",
                        "REG_SZ", FAKE)

    def winreg(self, *args):
        subprocess.run([WINREG, *args], env=self.env, check=True, timeout=30)

    def run_cli(self, *args, fail=None):
        """Runs depotcli; returns (exit code, stdout lines, the call log of
        this run)."""
        if os.path.exists(self.log_file):
            os.remove(self.log_file)
        env = dict(self.env)
        if fail:
            env["FAKEDEPOT_FAIL"] = fail
        done = subprocess.run([DEPOTCLI, *args], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.stderr, b"")
        calls = []
        if os.path.exists(self.log_file):
            with open(self.log_file) as f:
                calls = f.read().splitlines()
        return done.returncode, done.stdout.decode().splitlines(), calls

    def make_project(self, name="p1"):
        rc, out, _ = self.run_cli("30", name, self.pdir)
        self.assertEqual(rc, 0, "\n".join(out))

    def scripts(self, project="p1"):
        path = os.path.join(self.pdir, project + ".scripts")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [tuple(line.split("\t", 1)) for line in f.read().splitlines()]

    def write_scripts(self, lines, project="p1"):
        with open(os.path.join(self.pdir, project + ".scripts"), "w") as f:
            f.writelines("%s\t%s\n" % line for line in lines)

    def add_to_catalogue(self, line):
        with open(os.path.join(self.dir, "catalogue"), "a") as f:
            f.write(line + "\n")

    def assertReleasedAfter(self, out, line):
        """`line` is followed by the release and delete lines."""
        self.assertIn(line, out)
        at = out.index(line)
        self.assertEqual(out[at + 1:at + 5], RELEASE_LINES, "\n".join(out))

    def assertNoCalls(self, calls, *names):
        for call in calls:
            for name in names:
                self.assertNotIn(name, call)


class ProjectAndDatastore(DepotCase):

    def test_creates_the_project_file_and_both_folders(self):
        rc, out, calls = self.run_cli("30", "p1", self.pdir)
        self.assertEqual(rc, 0)
        self.assertIn("Successfully created Sorvane Project and Test Datastore: "
                      "commandCode=|30|,projectName=|p1|", out)
        for name in ("p1.qpj", "TestDataStore", "TestUsersAndGroups"):
            self.assertTrue(os.path.exists(os.path.join(self.pdir, name)), name)
        self.assertTrue(os.path.isdir(os.path.join(self.pdir, "TestDataStore")))
        self.assertIn('ZvServer.CreateProject("p1", "%s", 0, "", 0, 0, "")' % self.pdir, calls)
        self.assertIn('ZkrServer.CreateTestDatastore("{0}/TestDataStore", "{0}/TestUsersAndGroups", '
                      '"{0}/p1.qpj", "p1", "", 0, "", "ACCESS", "", "", "", "")'.format(self.pdir),
                      calls)
        self.assertEqual(calls[-3:], ["ZvServer.release()", "ZkrServer.Close()",
                                      "ZkrServer.release()"])

    def test_standard_output_of_a_run_matches_the_golden_file(self):
        _, out, _ = self.run_cli("30", "p1", self.pdir)
        with open(GOLDEN) as f:
            golden = f.read()
        self.assertEqual("\n".join(out).replace(self.pdir, "PDIR") + "\n", golden)

    def test_an_existing_project_is_not_created_again(self):
        self.make_project()
        rc, out, calls = self.run_cli("30", "p1", self.pdir)
        self.assertEqual(rc, 250)
        self.assertIn("ERROR: Sorvane Project=|p1| exists, not creating it", out)
        self.assertIn("Done creating Sorvane Project and Test Datastore project=|p1|,status=|0|", out)
        self.assertIn("Exit depotcli.main() returnCode=|-6|", out)
        self.assertNotIn(USAGE[0], out)
        check_end = max(i for i, c in enumerate(calls) if c.startswith("ZvProject.Name()"))
        self.assertEqual(calls[check_end + 1:],
                         ["ZvServer.release()", "ZkrServer.Close()", "ZkrServer.release()"])

    def test_an_item_that_is_no_project_does_not_count(self):
        self.add_to_catalogue("folder\tp1")
        rc, out, _ = self.run_cli("11", "p1", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 249)
        self.assertIn("Sorvane Project doesn't exist", out)
        rc, out, calls = self.run_cli("30", "p1", self.pdir)
        self.assertEqual(rc, 0, "\n".join(out))
        self.assertIn("ZvProjects.Item(1)", calls)
        self.assertNotIn('ZvProject.Name() = "p1"', calls)


class Scripts(DepotCase):

    def setUp(self):
        super().setUp()
        self.make_project()

    def test_add_again_and_delete(self):
        rc, out, calls = self.run_cli("11", "p1", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 0, "\n".join(out))
        self.assertIn('ZkrServer.Login(1, "%s/p1.qpj", "user", password of 0 characters, 0)'
                      % self.pdir, calls)
        self.assertIn("Successfully Added/Deleted Sorvane Script: commandCode=|11|,"
                      "projectName=|p1|,scriptName=|s1|", out)
        self.assertEqual(self.scripts(), [("1", "s1")])

        rc, out, calls = self.run_cli("11", "p1", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 0)
        self.assertEqual(self.scripts(), [("1", "s1")])
        self.assertNoCalls(calls, "NewScript", "Save", "put_")

        rc, out, calls = self.run_cli("21", "p1", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 0, "\n".join(out))
        self.assertIn("Done deleting script", out)
        self.assertIn('ZkrScriptService.DeleteScript("s1")', calls)
        self.assertEqual(self.scripts(), [])

    def test_the_existence_check_compares_name_and_type_by_number(self):
        self.write_scripts([("1", "s1"), ("3", "s3")])
        # Same name, other type: a new script.
        rc, _, _ = self.run_cli("11", "p1", self.pdir, "user", "s1", "2")
        self.assertEqual(rc, 0)
        self.assertEqual(self.scripts(), [("1", "s1"), ("3", "s3"), ("2", "s1")])
        # Type 3 exists as such: found, nothing created, success.
        rc, out, calls = self.run_cli("11", "p1", self.pdir, "user", "s3", "3")
        self.assertEqual(rc, 0, "\n".join(out))
        self.assertNoCalls(calls, "NewScript")
        self.assertEqual(len(self.scripts()), 3)

    def test_type_3_adds_the_name_only_and_fails(self):
        rc, out, calls = self.run_cli("11", "p1", self.pdir, "user", "s1", "3")
        self.assertEqual(rc, 248)
        self.assertReleasedAfter(out, "Script insertion failed")
        self.assertIn("ERROR Adding/Deleting Sorvane Script: returnCode=|-8|,commandCode=|11|,"
                      "projectName=|p1|,scriptName=|s1|", out)
        self.assertEqual(self.scripts(), [("0", "s1")])
        self.assertIn('ZkrScript.put_Name("s1")', calls)
        self.assertIn('ZkrScript.Save("s1")', calls)
        self.assertNoCalls(calls, "put_Type")

    def test_a_password_never_shows(self):
        password = "Pa55-w0rd-never-seen"
        rc, out, calls = self.run_cli("1", "p1", self.pdir, "user", password, "s2", "2")
        self.assertEqual(rc, 0, "\n".join(out))
        self.assertIn('ZkrServer.Login(1, "%s/p1.qpj", "user", password of %d characters, 0)'
                      % (self.pdir, len(password)), calls)
        self.assertIn("ZkrServer.Login password in the process arguments: no", calls)
        self.assertEqual(self.scripts(), [("2", "s2")])
        self.assertNotIn(password, "\n".join(out + calls))

        rc, out, calls = self.run_cli("2", "p1", self.pdir, "user", password, "s2", "2")
        self.assertEqual(rc, 0)
        self.assertIn("ZkrServer.Login password in the process arguments: no", calls)
        self.assertEqual(self.scripts(), [])
        self.assertNotIn(password, "\n".join(out + calls))


    def test_another_user_polling_proc_never_reads_the_password(self):
        # The fake's call log is a fifo whose buffer this test has filled:
        # depotcli stops in the product's first call, and meanwhile its
        # argument list is read from outside as any local user would.
        password = "Pa55-w0rd-in-proc"
        fifo = os.path.join(self.dir, "calls.fifo")
        os.mkfifo(fifo)
        pipe = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        try:
            while True:
                os.write(pipe, b"x" * 4096)
        except BlockingIOError:
            pass
        env = dict(self.env, FAKEDEPOT_LOG=fifo)
        child = subprocess.Popen([DEPOTCLI, "1", "p1", self.pdir, "user", password, "s3", "1"],
                                 cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        logged = []
        try:
            def holds_the_log():
                folder = "/proc/%d/fd" % child.pid
                for fd in os.listdir(folder):
                    try:
                        if os.readlink(os.path.join(folder, fd)) == fifo:
                            return True
                    except OSError:
                        pass
                return False
            deadline = time.monotonic() + 30
            while not holds_the_log():
                self.assertIsNone(child.poll(), "depotcli ended before its first call")
                self.assertLess(time.monotonic(), deadline, "no call of the product")
                time.sleep(0.01)
            with open("/proc/%d/cmdline" % child.pid, "rb") as f:
                seen = f.read()
            # Later calls go to a file; what waits in the fifo is drained.
            with open(self.log_file, "wb"):
                pass
            os.replace(self.log_file, fifo)
            while child.poll() is None:
                select.select([pipe], [], [], 0.05)
                try:
                    logged.append(os.read(pipe, 65536))
                except BlockingIOError:
                    pass
            out, err = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            os.close(pipe)
        self.assertEqual(child.returncode, 0, out)
        self.assertEqual(err, b"")
        self.assertEqual(seen.split(b"\0")[5], b" " * len(password))
        with open(fifo, "rb") as f:
            later = f.read()
        self.assertIn(b"ZkrServer.Login", later)
        self.assertNotIn(password.encode(), seen + out + b"".join(logged) + later)
        self.assertEqual(self.scripts(), [("1", "s3")])


class Faults(DepotCase):

    def setUp(self):
        super().setUp()
        self.make_project()

    SCRIPT_ADD = ("11", "p1", None, "user", "s1", "1")
    SCRIPT_DELETE = ("21", "p1", None, "user", "s1", "1")
    NEW_PROJECT = ("30", "p2", None)

    CASES = [
        # (what, FAKEDEPOT_FAIL, arguments, exit code, line followed by the release)
        ("login refused", "Login", SCRIPT_ADD, 251, "Login to Project failed"),
        ("login throws", "Login:throw", SCRIPT_ADD, 251, "Login to Project failed"),
        ("datastore refused", "CreateTestDatastore", NEW_PROJECT, 245, None),
        ("datastore throws", "CreateTestDatastore:throw", NEW_PROJECT, 245, None),
        ("project refused", "CreateProject", NEW_PROJECT, 246, None),
        ("factory throws", "factory", SCRIPT_ADD, 248, "DatastoreManagement initialization failed"),
        ("second factory throws", "ZkrServer.factory", SCRIPT_DELETE, 248,
         "DatastoreManagement initialization failed"),
        ("no collection", "Projects", SCRIPT_ADD, 249, "Sorvane Project doesn't exist"),
        ("collection throws", "Count:throw", SCRIPT_ADD, 249, "Sorvane Project doesn't exist"),
        ("no script service on delete", "ScriptService", SCRIPT_DELETE, 247, "Script deletion failed"),
        ("deletion throws", "DeleteScript", SCRIPT_DELETE, 247, "Script deletion failed"),
        ("no script service on add", "ScriptService", SCRIPT_ADD, 248, "Script insertion failed"),
        ("no new script", "NewScript", SCRIPT_ADD, 248, "Script insertion failed"),
        ("closing the script throws", "ZkrScript.Close", SCRIPT_ADD, 248, "Script insertion failed"),
    ]

    def test_each_failure_gives_its_exit_code(self):
        for number, (what, fail, args, code, line) in enumerate(self.CASES):
            with self.subTest(what):
                # A project name of its own for every code-30 case.
                args = [self.pdir if a is None else "new%d" % number if a == "p2" else a
                        for a in args]
                rc, out, calls = self.run_cli(*args, fail=fail)
                self.assertEqual(rc, code, "\n".join(out))
                self.assertIn("Exit depotcli.main() returnCode=|%d|" % (code - 256), out)
                self.assertNotIn(USAGE[0], out)
                if line:
                    self.assertReleasedAfter(out, line)
                self.assertEqual(self.scripts(), [])

    def test_project_and_datastore_failures_report_their_status(self):
        rc, out, _ = self.run_cli("30", "p2", self.pdir, fail="CreateProject")
        self.assertEqual(rc, 246)
        self.assertIn("ERROR: Failed to create Project=|p2| status=-1|", out)
        self.assertIn("ERROR creating Sorvane Project and Test Datastore: returnCode=|-10|,"
                      "commandCode=|30|,projectName=|p2|", out)
        rc, out, _ = self.run_cli("30", "p3", self.pdir, fail="CreateTestDatastore")
        self.assertEqual(rc, 245)
        self.assertIn("ERROR: Failed to create Datastore for Project=|p3| status=|-1|", out)
        self.assertIn("Done creating Sorvane Project and Test Datastore project=|p3|,status=|-1|", out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "PDIR3")))
        rc, out, calls = self.run_cli("30", "p4", self.pdir, fail="factory")
        self.assertEqual(rc, 248)
        self.assertReleasedAfter(out, "ERROR: DatastoreManagement initialization failed with status=|1|")
        self.assertIn("Exit depotcli.crtProjectAndDatastore(): returnCode=|-8|", out)
        self.assertNoCalls(calls, "CreateProject", "Projects")

    def test_a_prog_id_not_registered(self):
        self.winreg("delete", "HKLM\\SOFTWARE\\Classes\\ZkrServer.ZkrServer")
        rc, out, calls = self.run_cli("11", "p1", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 248)
        self.assertIn("DatastoreManagement initialization failed", out)
        self.assertEqual(calls, ["ZvServer.factory()", "ZvServer.release()"])

    def test_a_missing_project(self):
        rc, out, calls = self.run_cli("11", "nope", self.pdir, "user", "s1", "1")
        self.assertEqual(rc, 249)
        self.assertReleasedAfter(out, "Sorvane Project doesn't exist")
        self.assertIn("ERROR Adding/Deleting Sorvane Script: returnCode=|-7|,commandCode=|11|,"
                      "projectName=|nope|,scriptName=|s1|", out)
        self.assertNoCalls(calls, "Login")


class CommandLine(DepotCase):

    def test_no_arguments(self):
        rc, out, calls = self.run_cli()
        self.assertEqual(rc, 254)
        self.assertEqual(out, ["Entry depotcli.main()",
                               "Error: Insufficient arguments num args=|1| No arguments supplied."]
                         + USAGE + ["Exit depotcli.main() returnCode=|-2|"])
        self.assertEqual(calls, [])

    def test_an_unsupported_code(self):
        rc, out, calls = self.run_cli("5", "p1", self.pdir)
        self.assertEqual(rc, 252)
        self.assertEqual(out, ["Entry depotcli.main()", "Error: Unsupported command code=|5|"]
                         + USAGE + ["Exit depotcli.main() returnCode=|-4|"])
        self.assertEqual(calls, [])

    def test_wrong_argument_counts_end_with_the_usage(self):
        password = "Count-secret-77"
        cases = [
            (["30", "p1"], "Error: Argument count=|3| does not contain project name and path"
                           "  for commandCode=|30|"),
            (["11"], "Error: Argument count=|2| does not contain project name and path"
                     "  for commandCode=|11|"),
            (["1", "p1", self.pdir, "user", password, "s1"],
             "Error: Argument count=|7| and should be eight for script Addition/Deletion with "
             "password option=|1|"),
            (["2", "p1", self.pdir, "user", password, "s1", "1", "extra"],
             "Error: Argument count=|9| and should be eight for script Addition/Deletion with "
             "password option=|2|"),
            (["11", "p1", self.pdir, "user", "s1", "1", "x"],
             "Error: Argument count=|8| and should be seven for script Addition/Deletion without "
             "password option=|11|"),
            (["21", "p1", self.pdir, "user", "s1"],
             "Error: Argument count=|6| and should be seven for script Addition/Deletion without "
             "password option=|21|"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, calls = self.run_cli(*args)
                self.assertEqual(rc, 254)
                self.assertEqual(out, ["Entry depotcli.main()", message] + USAGE
                                 + ["Exit depotcli.main() returnCode=|-2|"])
                self.assertEqual(calls, [])
                self.assertFalse(os.path.exists(self.pdir))


if __name__ == "__main__":
    unittest.main()
