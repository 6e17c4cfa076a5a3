"""armprobe run as a program: its lines, its exit status and the ARM data
file it leaves. Every run writes into its own temporary ARM folder.

armprobe_test.py quick   the console runs (no real wait)
armprobe_test.py auto    the automatic runs (one real second each)
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARMPROBE = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "armprobe")
HEADER = "\nThis program generates transactions for ARM4 Agents.\n"
INJECTED = " rc[-114] msg[The call failed because ARM4_FAIL names it]"
# The calls' lines in the order armprobe makes them.
CALLS = ["arm_register_application", "arm_start_application", "arm_register_transaction",
         "arm_start_transaction", "arm_stop_transaction", "arm_stop_application",
         "arm_destroy_application"]


def records_in(folder):
    """Every record of the ARM files in `folder`, as lists of fields, in
    file-name order; fails on text that is not records back to back."""
    records = []
    for name in sorted(os.listdir(folder)):
        if not name.startswith("ARM_"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read().decode("utf-8")
        matched = re.fullmatch(r"(<BOR>[^<]*</EOR>\r\n)*", text)
        if matched is None:
            raise AssertionError("unframed text in %s: %r" % (name, text))
        for payload in re.findall(r"<BOR>([^<]*)</EOR>\r\n", text):
            records.append(payload.split("^"))
    return records


def call_lines(out):
    """The lines that tell a call's outcome: (call, 'worked' or the rest)."""
    lines = []
    for line in out.splitlines():
        for call in CALLS:
            if line.startswith(call + " "):
                rest = line[len(call):].lstrip()
                lines.append((call, "worked" if rest.startswith("worked.") else rest))
    return lines


class ArmProbe(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.arm = os.path.join(tmp.name, "arm")
        os.mkdir(self.arm)

    def run_probe(self, args, stdin="", **settings):
        env = dict(os.environ)
        for name in ("ARM4_FAIL", "ARM4_FILE_SECONDS", "BRENWICK_HOME"):
            env.pop(name, None)
        env["ARM4_DATA_DIR"] = self.arm
        env.update(settings)
        done = subprocess.run([ARMPROBE] + args, input=stdin.encode(), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stdout.decode()


class Console(ArmProbe):
    BASIC = "app\ntrans\nstart\nend\n"

    def test_capital_ap_asks_for_names_and_start_comes_only_as_typed(self):
        rc, out = self.run_probe(["/AP"], "app\ntrans\nStart\nstart\nx\nend\n")
        self.assertEqual(0, rc, out)
        self.assertTrue(out.startswith(HEADER + "Please enter the name of your application:\n"), out)
        self.assertIn("Please enter the name of your transaction:\n", out)
        self.assertEqual(1, out.count('Type "start" to start the transaction\n'), out)
        self.assertEqual(2, out.count('Or type "end" and press ENTER, to end the program.\n\n'), out)
        starts = [r for r in records_in(self.arm) if r[0] == "start"]
        stops = [r for r in records_in(self.arm) if r[0] == "stop"]
        self.assertEqual(2, len(starts))
        self.assertEqual([("app", "trans")] * 2, [(r[2], r[7]) for r in starts])
        self.assertEqual([r[1] for r in starts], [r[1] for r in stops])
        self.assertEqual(["0", "0"], [r[2] for r in stops])
        self.assertEqual(CALLS[:3] + CALLS[3:5] * 2 + CALLS[5:],
                         [c for c, _ in call_lines(out)])

    def test_each_failing_call_gives_its_status_and_what_was_done_is_undone(self):
        order = {
            # failing call: the calls whose lines follow, in order
            "arm_register_application": (1, ["arm_register_application"]),
            "arm_start_application": (3, ["arm_register_application", "arm_start_application",
                                          "arm_destroy_application"]),
            "arm_register_transaction": (5, CALLS[:3] + CALLS[5:]),
            "arm_start_transaction": (6, CALLS[:4] + CALLS[5:]),
            "arm_stop_transaction": (7, CALLS),
            "arm_stop_application": (4, CALLS),
            "arm_destroy_application": (2, CALLS),
        }
        for failing, (status, calls) in order.items():
            with self.subTest(failing=failing):
                rc, out = self.run_probe([], self.BASIC, ARM4_FAIL=failing)
                self.assertEqual(status, rc, out)
                expected = [(c, "failed" + INJECTED if c == failing else "worked") for c in calls]
                self.assertEqual(expected, call_lines(out))
                for name in os.listdir(self.arm):
                    os.unlink(os.path.join(self.arm, name))

    def test_a_code_without_a_message(self):
        rc, out = self.run_probe([], self.BASIC, ARM4_FAIL="arm_register_application=-999")
        self.assertEqual(1, rc, out)
        self.assertIn("arm_register_application failed rc[-999] Failed to find error message!\n", out)

    def test_a_real_failure_prints_the_librarys_message(self):
        rc, out = self.run_probe([], self.BASIC, ARM4_DATA_DIR=os.path.join(self.arm, "none"))
        self.assertEqual(6, rc, out)
        self.assertIn("arm_start_transaction failed rc[-111] msg[No ARM data folder:", out)
        self.assertEqual([("arm_stop_application", "worked"), ("arm_destroy_application", "worked")],
                         call_lines(out)[-2:])

    def test_end_of_input_at_the_start_prompt_makes_no_transaction(self):
        rc, out = self.run_probe([], "app\ntrans\nStart\n")
        self.assertEqual(0, rc, out)
        self.assertEqual(CALLS[:3] + CALLS[5:], [c for c, _ in call_lines(out)])
        self.assertEqual([], records_in(self.arm))

    def test_end_of_input_in_the_loop_counts_as_end(self):
        rc, out = self.run_probe([], "app\ntrans\nstart\n")
        self.assertEqual(0, rc, out)
        self.assertEqual(["start", "stop"], [r[0] for r in records_in(self.arm)])

    def test_end_of_input_at_the_name_prompt_gives_an_empty_name(self):
        rc, out = self.run_probe([], "")
        self.assertEqual(1, rc, out)
        self.assertIn("arm_register_application failed rc[-106]", out)

    def test_long_lines_and_words_are_cut(self):
        long_word = "s" * 5000
        rc, out = self.run_probe([], "a" * 300 + "\ntrans\n" + long_word + " start\nend\n")
        self.assertEqual(0, rc, out)
        starts = [r for r in records_in(self.arm) if r[0] == "start"]
        self.assertEqual(1, len(starts))
        self.assertEqual("a" * 199, starts[0][2])
        self.assertEqual("trans", starts[0][7])

    def test_crlf_line_ends_are_taken_as_line_ends(self):
        rc, out = self.run_probe([], "app\r\ntrans\r\nstart\r\nend\r\n")
        self.assertEqual(0, rc, out)
        self.assertEqual([("app", "trans")],
                         [(r[2], r[7]) for r in records_in(self.arm) if r[0] == "start"])

    def test_two_runs_have_their_own_files_and_handles(self):
        for _ in range(2):
            rc, out = self.run_probe([], self.BASIC)
            self.assertEqual(0, rc, out)
        files = [n for n in os.listdir(self.arm) if n.startswith("ARM_")]
        self.assertEqual(2, len(set(n.split("_")[1] for n in files)), files)
        handles = [r[1] for r in records_in(self.arm) if r[0] == "start"]
        self.assertEqual(2, len(set(handles)), handles)


class Automatic(ArmProbe):
    def test_ap_runs_one_transaction_of_about_a_second(self):
        rc, out = self.run_probe(["-x", "/ap", "more"])
        self.assertEqual(0, rc, out)
        pattern = re.escape(HEADER) + (
            r"arm_register_application worked\.  app_id     \[([0-9A-F]{32})\]\n"
            r"arm_start_application    worked\.  app_handle \[(-?\d+)\]\n"
            r"arm_register_transaction worked\.  tran_id    \[([0-9A-F]{32})\]\n"
            r"arm_start_transaction    worked\.  tran_handle\[(-?\d+)\]\n"
            r"arm_stop_transaction     worked\.\n"
            r"arm_stop_application     worked\.\n"
            r"arm_destroy_application  worked\.\n")
        matched = re.fullmatch(pattern, out)
        self.assertIsNotNone(matched, out)
        records = records_in(self.arm)
        self.assertEqual(["start", "stop"], [r[0] for r in records], records)
        start, stop = records
        self.assertEqual(("Arm4Test_App", "Arm4Test_Trans"), (start[2], start[7]))
        self.assertEqual(matched.group(4), start[1])
        self.assertEqual([start[1], "0"], stop[1:3])
        seconds = (int(stop[3]) - int(start[10])) + (int(stop[4]) - int(start[11])) / 1e9
        self.assertGreaterEqual(seconds, 0.99)
        self.assertLess(seconds, 5.0)
        # The file's name: the process id of the handle, the start's second.
        (name,) = os.listdir(self.arm)
        self.assertEqual("ARM_%d_%s.dat" % (int(start[1]) >> 32, start[10]), name)


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else "quick"
    cases = {"quick": Console, "auto": Automatic}[group]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
