"""Runs the worked scenes of README.md and the pages of docs/ as written and
checks what each promises.

A scene is every fenced ```sh block that follows a line
"<!-- scene: NAME -->", in the order of its page, run as one bash script from
the top folder of the source tree; all blocks of a scene are on one page. The
ports and folders a page names for a scene are replaced by free ports and a
temporary folder, as the page says a reader may do, and `build/bin/` by this
build's program folder. A scene that is renamed, missing or no longer does
what its page says fails here."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hubproto import free_port  # noqa: E402

SOURCE = os.environ.get("SUITE_SOURCE", ".")
BIN = os.path.abspath(os.environ.get("SUITE_BIN", "build/bin"))
TESTS = os.path.abspath(os.environ.get("SUITE_TESTS", "build/tests"))
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
SCENE_MARK = re.compile(r"^<!-- scene: (\S+) -->$")


def scenes():
    """{name: [block text, ...]} of README.md and docs/*.md."""
    found = {}
    page_of = {}
    for page in PAGES:
        for name, blocks in scenes_of(page).items():
            if name in page_of:
                raise AssertionError("scene %s: on %s and on %s" % (name, page_of[name], page))
            page_of[name] = page
            found[name] = blocks
    return found


def scenes_of(page):
    found = {}
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = SCENE_MARK.match(lines[i])
        i += 1
        if not m:
            continue
        if i >= len(lines) or lines[i] != "```sh":
            raise AssertionError("scene %s: no ```sh block after its marker in %s" % (m.group(1), page))
        end = lines.index("```", i + 1)
        found.setdefault(m.group(1), []).append("\n".join(lines[i + 1:end]))
        i = end + 1
    return found


def script_of(blocks, replace):
    text = "\n".join(blocks)
    # build/bin/X, $top/build/bin/X and $PWD/build/bin/X: this build's programs.
    text = re.sub(r"(\$top/|\$PWD/)?\bbuild/bin/", BIN + "/", text)
    text = re.sub(r"(\$top/|\$PWD/)?\bbuild/tests\b", TESTS, text)
    for old, new in replace.items():
        text = re.sub(r"(?<![\w.])%s(?![\w])" % re.escape(old), new, text)
    return text


class ReadmeScenes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scenes = scenes()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="readme-scene-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def run_scene(self, name, replace, timeout=240):
        self.assertIn(name, self.scenes, "no page of README.md and docs/ has scene %s" % name)
        script = script_of(self.scenes[name], replace)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QTR1_", "QYOGX_", "YQZA_", "YGW_", "BRENWICK", "WIN_",
                                    "PATCH_", "ATTRLIB", "ARM4_"))}
        p = subprocess.Popen(["bash", "-c", script], cwd=SOURCE, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             start_new_session=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            self.fail("scene %s did not end within %d s:\n%s" % (name, timeout, out))
        finally:
            # Whatever the scene left running (it should leave nothing).
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return p.returncode, out

    def test_yqza610_row_and_message(self):
        folder = os.path.join(self.work, "yqza-scene")
        rc, out = self.run_scene("yqza610", {"1919": str(free_port()), "1930": str(free_port()),
                                             "/tmp/yqza-scene": folder})
        self.assertEqual(0, rc, out)
        self.assertRegex(out, r"(?m)^ROW ORIGINNODE=\S+\tQF1=\S+\tQF2=\d+")
        self.assertIn('MSG severity="info" category="demo" text="hello from the README"', out)
        self.assertIn("agent ended with 0", out)

    def test_qormpatch_installs_the_cabinet(self):
        folder = os.path.join(self.work, "patch-scene")
        rc, out = self.run_scene("qormpatch", {"/tmp/patch-scene": folder})
        self.assertEqual(0, rc, out)
        home = os.path.join(folder, "home")
        with open(os.path.join(home, "bin", "readme.txt")) as f:
            self.assertEqual("installed by fix pack 1\n", f.read())
        with open(os.path.join(home, "InstallQORM", "ver", "yez_agent.ver")) as f:
            self.assertIn("VRMF=06100001", f.read())
        with open(os.path.join(home, "agtqorm6", "agentdepot", "rc.txt")) as f:
            self.assertEqual("0", f.read().strip())
        self.assertIn("Command completed successfully.", out)

    def test_ygwrloff_converts_the_history_file(self):
        folder = os.path.join(self.work, "hist-scene")
        rc, out = self.run_scene("ygwrloff", {"/tmp/hist-scene": folder})
        self.assertEqual(0, rc, out)
        with open(os.path.join(folder, "APPLDATA.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(['"First_Name"\t"Count"\t"WRITETIME"',
                          '"Alice"\t12345\t"1261216123400000"',
                          '"Bob"\t7\t"1261216124500000"'], lines)
        self.assertTrue(os.path.exists(os.path.join(folder, "APPLDATA.old")))
        self.assertFalse(os.path.exists(os.path.join(folder, "APPLDATA")))

    def test_hubcli_login_and_query_against_yszhost(self):
        folder = os.path.join(self.work, "hubcli-scene")
        port = free_port()
        rc, out = self.run_scene("hubcli", {"1920": str(port), "/tmp/hubcli-scene": folder})
        self.assertEqual(0, rc, out)
        self.assertIn("listthings help", out)
        self.assertIn("007I\tyczloginErr.xml\tq\thttp://127.0.0.1:%d" % port, out)
        self.assertIn("<System_Name>hub1_node</System_Name>", out)
        self.assertEqual([], [n for n in os.listdir(os.path.join(folder, "profile"))
                              if n.startswith(".hubcli_")], "logout left the token")


if __name__ == "__main__":
    unittest.main()
