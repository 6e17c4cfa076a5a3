"""Help words as a newcomer types them: every program that gives --help, -h
or -? no other meaning prints a usage text naming its forms and ends at once,
starting nothing (no service run, no prompts, no server shut down, no
discovery). Also: yz6agent makes its folders as it starts, so armprobe
finds the ARM data folder of a fresh home."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

BIN = agentrun.BIN

# program, words, exit code, stream of the usage, texts the usage must hold.
CASES = [
    ("yqza610", ["--help", "-h", "-?"], 0, "stdout", ["yqza610 TEST", "NODP", "YQZA_DCH_PORT"]),
    ("yz6agent", ["--help", "-h", "-?"], 0, "stdout", ["yz6agent test", "YZ6_CLASSPATH"]),
    ("armprobe", ["--help", "-h", "-?"], 0, "stdout", ["armprobe /ap", "\"end\""]),
    ("hubcli", ["--help", "-h", "-?"], 1, "stdout",
     ["hubcli login -s", "hubcli help [SUBCOMMAND]", "hubcli logout", "SUBCOMMAND [OPTIONS]"]),
    ("yrpexer", ["--help", "-h", "-?", "two"], 1, "stderr", ["usage: yrpexer PASSES"]),
    ("yrpmstc", ["--help", "-h", "-?"], 1, "stderr", ["(yrpmstc) usage: yrpmstc <hex status code>"]),
    ("yrpuuid", ["--help", "-?"], 0, "stderr", ["usage: yrpuuid {[-p -c -P -C -t] | [-v[ersion]]}"]),
    ("ycq_xa", ["--help", "-h", "-?"], 1, "stderr", ["-p <MSN> -pc <PC>", "-setZHX <PC>", "FULL_CONFIG"]),
    ("qormpatch", ["--help", "-h", "-?"], 1, "stdout", ["-i {", "-t {", "-vi <patch.ini>", "-utest"]),
    ("ywe1", ["--help", "-h", "-?"], 0, "stdout", ["usage: ywe1 ", "[-p PROXY] [-i FILE] URL"]),
    ("yeq1", ["--help", "-h", "-?"], 0, "stdout", ["usage: yeq1 ", "yeq1 ping HOST[PORT]", "abend"]),
]

# What a program shows only once it has started its work: a fetch of the
# word as a URL, a library report, a server.
NOT_SHOWN = {
    "ywe1": ["Implementation Info", "http or https", "{word} ..."],
    "yeq1": ["Implementation Info", "Network Info", "Listening on"],
}


class HelpWords(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.status_file = os.path.join(self.folder, "status.txt")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QTR1_", "QYOGX_", "YQZA_", "YGW_", "YCZ", "WIN_", "BRENWICK",
                                    "YZ6_", "JAVA_HOME", "ARM4_"))}
        env["WIN_SERVICE_STATUS_FILE"] = self.status_file
        env["QTR1_TRACE_FILE"] = os.path.join(self.folder, "trace.txt")
        env.update(extra)
        return env

    def test_help_words_print_the_usage_and_start_nothing(self):
        # A hub port that yqza610 would take if it started a service run.
        hub = agentrun.free_port()
        for program, words, code, stream, texts in CASES:
            for word in words:
                with self.subTest(program=program, word=word):
                    run = subprocess.run([os.path.join(BIN, program), word], cwd=self.folder,
                                         env=self.env(YQZA_DCH_PORT=str(hub),
                                                      YWE_HTTP_PORT=str(hub)),
                                         stdin=subprocess.DEVNULL, capture_output=True,
                                         text=True, timeout=30)
                    self.assertEqual(code, run.returncode, (run.stdout, run.stderr))
                    usage = getattr(run, stream)
                    for text in texts:
                        self.assertIn(text, usage)
                    for text in NOT_SHOWN.get(program, []):
                        self.assertNotIn(text.format(word=word), run.stdout + run.stderr)
                    # No service run reported a status, no prompt was shown.
                    self.assertFalse(os.path.exists(self.status_file))
                    self.assertNotIn("Please enter", run.stdout)
        # And the hub port was never taken.
        with socket.socket() as s:
            s.bind(("127.0.0.1", hub))

    def test_yz6agent_makes_its_folders_before_the_java_side(self):
        home = os.path.join(self.folder, "home")
        os.mkdir(home)
        lib = os.path.join(self.folder, "lib")
        os.mkdir(lib)
        # No Java home: the start ends with 1, but only after the folders.
        run = subprocess.run([os.path.join(BIN, "yz6agent"), "test"], cwd=self.folder,
                             env=self.env(BRENWICK_HOME=home, YZ6_CLASSPATH=lib),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(1, run.returncode, run.stderr)
        base = os.path.join(home, "agtqorm6")
        for sub in ("arm/log/yz6", "arm/log/yz6/delete", "odi/arm", "odi/cat", "odi/qrw", "logs"):
            self.assertTrue(os.path.isdir(os.path.join(base, sub)), sub)
        # armprobe now has its data folder.
        probe = subprocess.run([os.path.join(BIN, "armprobe"), "/ap"], cwd=self.folder,
                               env=self.env(BRENWICK_HOME=home), stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(0, probe.returncode, probe.stdout)
        data = [n for n in os.listdir(os.path.join(base, "arm/log/yz6"))
                if n.startswith("ARM_") and n.endswith(".dat")]
        self.assertEqual(1, len(data), data)


if __name__ == "__main__":
    unittest.main()
