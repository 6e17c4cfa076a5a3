#!/usr/bin/env python3
"""ycq_xa puts as an administrator runs them: puts that report what they
did, concurrent puts that keep every update, temporaries that follow no
planted link, traces without passwords, a put on a full disk that changes
neither file, exits that cannot start, removal with the product code in
upper case, and a quoted or empty BRENWICK_HOME."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "instconf", "tests"))
from ycq_xa_e2e import HOST, Home, entries  # noqa: E402
from ycq_xa_lifecycle_e2e import KEY, AgentHome  # noqa: E402

CFG = "%s_ab_%s.cfg"


def stored(home, instance):
    return entries(home.read(CFG % (HOST, instance)).decode())


def others(home, names=()):
    """The folder's entries apart from lock files and the names given."""
    return sorted(n for n in os.listdir(home.conf) if not n.endswith(".lock") and n not in names)


class PutStatus(unittest.TestCase):
    def setUp(self):
        self.h = AgentHome()
        r = self.h.run("-p", "-pc", "ab", stdin="INSTANCE=a\n[s]\nA=1\n")
        self.assertEqual(0, r.returncode, r.stderr)

    def tearDown(self):
        self.h.close()

    def test_second_put_and_get_then_put_end_with_zero(self):
        h = self.h
        r = h.run("-p", "a:h:ab", "-pc", "ab", stdin="INSTANCE=a\n[s]\nB=2\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertNotIn(b"No username", r.stderr)
        self.assertEqual({("a", "s", "A"): "1", ("a", "s", "B"): "2"},
                         {k: v for k, v in stored(h, "a").items() if k[1] == "s"})
        got = h.run("-g", "a:h:ab", "-pc", "ab")
        self.assertEqual(0, got.returncode, got.stderr)
        self.assertIn(b"Could not determine startup information", got.stderr)
        before = h.read(CFG % (HOST, "a"))
        r = h.run("-p", "a:h:ab", "-pc", "ab", stdin=got.stdout.decode())
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(before, h.read(CFG % (HOST, "a")))
        # The instance INI holds no account: nothing was set.
        with open(h.path("yabvzm_a.ini")) as f:
            self.assertNotIn("[ServiceAccount]", f.read())

    def test_through_a_custom_exit(self):
        h = self.h
        saved = os.path.join(h.root, "saved")
        with open(h.path("ab_xa.bat"), "w") as f:
            f.write("#!/bin/sh\ncase \"$1\" in\n-g) printf 'INSTANCE=a\\n[s]\\nA=1\\n';;\n"
                    "-p) cat > '%s';;\nesac\nexit 0\n" % saved)
        os.chmod(h.path("ab_xa.bat"), 0o755)
        r = h.run("-p", "a:h:ab", "-pc", "ab", stdin="INSTANCE=a\n[s]\nB=2\n")
        self.assertEqual(0, r.returncode, r.stderr)
        with open(saved) as f:
            got = entries(f.read())
        self.assertEqual(("1", "2"), (got[("a", "s", "A")], got[("a", "s", "B")]))


class ConcurrentPuts(unittest.TestCase):
    def test_every_key_is_kept(self):
        h = Home()
        self.addCleanup(h.close)
        self.assertEqual(0, h.run("-p", "c:h:ab", "-pc", "ab", stdin="INSTANCE=c\n[s]\nfirst=1\n").returncode)
        env = h.env()
        for rnd in range(4):
            # All twelve wait for their stream; the streams are then handed
            # over together, so that the puts run at the same time.
            procs = [subprocess.Popen([h.exe, "-p", "c:h:ab", "-pc", "ab"], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
                     for _ in range(12)]
            for i, p in enumerate(procs):
                p.stdin.write(("INSTANCE=c\n[s%d]\nk%d_%d=v\n" % (i % 3, rnd, i)).encode())
            for p in procs:
                p.stdin.close()
            for p in procs:
                p.wait(timeout=120)
                err = p.stderr.read()
                p.stderr.close()
                self.assertEqual(0, p.returncode, err)
        got = stored(h, "c")
        missing = [(rnd, i) for rnd in range(4) for i in range(12)
                   if got.get(("c", "s%d" % (i % 3), "k%d_%d" % (rnd, i))) != "v"]
        self.assertEqual([], missing)
        self.assertEqual("1", got[("c", "s", "first")])
        self.assertEqual([CFG % (HOST, "c"), "ycq_xa"], others(h))


class PlantedLinks(unittest.TestCase):
    def setUp(self):
        self.h = AgentHome()
        self.outside = tempfile.mkdtemp(prefix="ycqvictim")
        self.victim = os.path.join(self.outside, "victim")
        with open(self.victim, "w") as f:
            f.write("precious\n")
        self.assertEqual(0, self.h.create("x").returncode)
        r = self.h.run("-p", "-pc", "ab", stdin="INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n")
        self.assertEqual(0, r.returncode, r.stderr)

    def tearDown(self):
        self.h.close()
        subprocess.run(["rm", "-rf", self.outside], check=True)

    def plant(self, names, count=6000):
        """Links to the victim at every name a temporary of the next
        processes could have had when it was named after its process id."""
        with open("/proc/sys/kernel/ns_last_pid") as f:
            last = int(f.read())
        links = []
        for pid in range(last + 1, last + 1 + count):
            for name in names:
                link = self.h.path("%s.tmp%d" % (name, pid))
                os.symlink(self.victim, link)
                links.append(link)
        return links

    def test_no_link_is_followed(self):
        h = self.h
        links = self.plant([CFG % (HOST, "x"), "%s_ab.cfg" % HOST, CFG % (HOST, ""), "yabvzm_x.ini"])
        puts = [("x:h:ab", "INSTANCE=x\n[s]\nB=2\n[_WIN32_STARTUP_]\nUsername=svc\nPassword=pw\n"),
                ("h:ab", "INSTANCE=\n[basic]\nb=2\n[s]\nk=2\n")]
        for msn, stream in puts:
            r = h.run("-p", msn, "-pc", "ab", stdin=stream)
            self.assertEqual(0, r.returncode, r.stderr)
        with open(self.victim) as f:
            self.assertEqual("precious\n", f.read())
        self.assertEqual(["victim"], os.listdir(self.outside))
        for name in (CFG % (HOST, "x"), "%s_ab.cfg" % HOST, CFG % (HOST, ""), "yabvzm_x.ini"):
            self.assertFalse(os.path.islink(h.path(name)), name)
        self.assertEqual("2", stored(h, "x")[("x", "s", "B")])
        self.assertEqual("2", entries(h.read("%s_ab.cfg" % HOST).decode())[("", "basic", "b")])
        with open(h.path("yabvzm_x.ini")) as f:
            self.assertIn("Account=svc\n", f.read())
        for link in links:
            self.assertTrue(os.path.islink(link))
            os.unlink(link)
        self.assertFalse([n for n in others(h) if ".tmp" in n])

    def test_a_link_at_the_lock_file_refuses_the_put(self):
        h = self.h
        lock = h.path(CFG % (HOST, "x") + ".lock")
        if os.path.exists(lock):
            os.unlink(lock)
        os.symlink(self.victim, lock)
        before = h.read(CFG % (HOST, "x"))
        r = h.run("-p", "x:h:ab", "-pc", "ab", stdin="INSTANCE=x\n[s]\nB=2\n")
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertIn(b"Unable to lock the configuration of instance: x", r.stderr)
        self.assertEqual(before, h.read(CFG % (HOST, "x")))
        with open(self.victim) as f:
            self.assertEqual("precious\n", f.read())


class Trace(unittest.TestCase):
    def test_no_untagged_password_in_the_trace(self):
        h = Home()
        self.addCleanup(h.close)
        trace = os.path.join(h.root, "trace.log")
        extra = {"QTR1_TRACE": "0x01", "QTR1_TRACE_FILE": trace}
        stream = "INSTANCE=x\n[s]\nDbPassword=PlainPw-77\r\nadminpassword=Other-88\nPasswordHint=shown-99\n"
        self.assertEqual(0, h.run("-p", "x:h:ab", "-pc", "ab", stdin=stream, **extra).returncode)
        r = h.run("-p", "x:h:ab", "-pc", "ab", stdin=stream.replace("INSTANCE=x", "INSTANCE=w"), **extra)
        self.assertEqual(0, r.returncode, r.stderr)
        with open(trace) as f:
            text = f.read()
        for line in ("Stream contents", "PARTIAL_CONFIG", "new CLI config stream"):
            self.assertIn(line, text)
        self.assertNotIn("PlainPw-77", text)
        self.assertNotIn("Other-88", text)
        self.assertIn("DbPassword=********", text)
        self.assertIn("adminpassword=********", text)
        self.assertIn("PasswordHint=shown-99", text)  # the key does not end in PASSWORD
        self.assertEqual("PlainPw-77", stored(h, "x")[("x", "s", "DbPassword")])


def limited(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
    return apply


class FullDisk(unittest.TestCase):
    def test_failed_put_changes_neither_file(self):
        h = Home()
        self.addCleanup(h.close)
        r = h.run("-p", "-pc", "ab", stdin="INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n")
        self.assertEqual(0, r.returncode, r.stderr)
        agent, instance = h.read("%s_ab.cfg" % HOST), h.read(CFG % (HOST, ""))
        names = others(h)
        stream = "FULL_CONFIG\nINSTANCE=\n[basic]\nb=2\n[big]\n" + "".join(
            "key%05d=%s\n" % (i, "v" * 60) for i in range(4000))
        r = subprocess.run([h.exe, "-p", "-pc", "ab"], input=stream.encode(), capture_output=True,
                           env=h.env(), timeout=60, preexec_fn=limited(64 * 1024))
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertEqual(agent, h.read("%s_ab.cfg" % HOST))
        self.assertEqual(instance, h.read(CFG % (HOST, "")))
        self.assertEqual(names, others(h))
        # Without the limit the same put stores both.
        r = h.run("-p", "-pc", "ab", stdin=stream)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("2", entries(h.read("%s_ab.cfg" % HOST).decode())[("", "basic", "b")])
        self.assertEqual("v" * 60, stored(h, "")[("", "big", "key03999")])


class ExitThatCannotRun(unittest.TestCase):
    def test_every_operation_gives_four(self):
        h = Home()
        self.addCleanup(h.close)
        path = h.path("ab_xa.exe")
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho ran > '%s/ran'\nexit 0\n" % h.root)
        os.chmod(path, 0o644)
        before = h.snapshot()
        for args in (["-g", "x:h:ab"], ["-p", "x:h:ab"], ["-p"], ["-i", "x:h:ab"], ["-r", "x:h:ab"]):
            r = h.run(*(args + ["-pc", "ab"]), stdin="INSTANCE=x\n[s]\nk=v\n")
            self.assertEqual(4, r.returncode, (args, r.stderr))
            self.assertIn(("Custom exit cannot be run: " + path).encode(), r.stderr, args)
            self.assertEqual(b"", r.stdout, args)
            self.assertEqual(before, h.snapshot(), args)


class UpperCaseRemoval(unittest.TestCase):
    def test_registry_tree_is_removed(self):
        h = AgentHome()
        self.addCleanup(h.close)
        self.assertEqual(0, h.create("y").returncode)
        self.assertTrue(h.key_exists(KEY + "y\\Environment\\Nested"))
        r = h.run("-r", "Y:h:AB", "-pc", "AB")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertNotIn(b"defaulting version numbers", r.stderr)
        self.assertFalse(h.key_exists(KEY + "y"))
        self.assertTrue(h.key_exists(KEY[:-1]))
        for name in ("yabvzm_y.exe", "YABENV_y", "yabvzm_y.ini", CFG % (HOST, "y")):
            self.assertFalse(os.path.exists(h.path(name)), name)


class HomeSetting(unittest.TestCase):
    def setUp(self):
        self.h = Home()
        self.secret = "quoted-home-secret"
        self.scrambled = self.h.qcy("des-encrypt", self.secret, "ZQV_HNTR")
        self.stream = "INSTANCE=x\n[s]\nPassword=%s\n" % self.scrambled
        self.cwd = tempfile.mkdtemp(prefix="ycqcwd")

    def tearDown(self):
        self.assertEqual([], os.listdir(self.cwd))  # nothing made beside the caller
        os.rmdir(self.cwd)
        self.h.close()

    def run_in(self, *args, **kw):
        stdin = kw.pop("stdin", "")
        return subprocess.run([self.h.exe] + list(args), input=stdin.encode(), capture_output=True,
                              env=self.h.env(**kw), cwd=self.cwd, timeout=60)

    def test_quoted_home(self):
        h = self.h
        r = self.run_in("-p", "x:h:ab", "-pc", "ab", stdin=self.stream)
        self.assertEqual(0, r.returncode, r.stderr)
        r = self.run_in("-g", "x:h:ab", "-pc", "ab", BRENWICK_HOME='"%s"' % h.root)
        self.assertEqual(0, r.returncode, r.stderr)
        value = entries(r.stdout.decode())[("x", "s", "Password")]
        self.assertEqual(self.secret, h.qcy("des-decrypt", value, "ZQV_HNTR"))

    def test_empty_home_is_unset(self):
        h = self.h
        keyfiles_at_root = os.path.exists("/keyfiles")
        real = os.path.realpath(h.root)
        for empty in ("", '""'):
            r = self.run_in("-p", "x:h:ab", "-pc", "ab", stdin=self.stream, BRENWICK_HOME=empty)
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual(keyfiles_at_root, os.path.exists("/keyfiles"))
            self.assertTrue(os.path.exists(os.path.join(real, "keyfiles", "default.key")))
            self.assertTrue(stored(h, "x")[("x", "s", "Password")].startswith("{AES256:keyfile:a}"))
            r = self.run_in("-g", "x:h:ab", "-pc", "ab", BRENWICK_HOME=empty)
            self.assertEqual(0, r.returncode, r.stderr)
            value = entries(r.stdout.decode())[("x", "s", "Password")]
            self.assertEqual(self.secret, h.qcy("des-decrypt", value, "ZQV_HNTR"))


class Descriptor(unittest.TestCase):
    def test_creation_without_descriptor_lays_nothing_down(self):
        for desc in (None, "<agent"):
            h = AgentHome()
            self.addCleanup(h.close)
            if desc is None:
                os.unlink(h.path("yab_desc.xml"))
            else:
                with open(h.path("yab_desc.xml"), "w") as f:
                    f.write(desc)
            before = h.snapshot()
            r = h.create("n")
            self.assertEqual(6, r.returncode, r.stderr)
            self.assertEqual(before, h.snapshot(), desc)
            self.assertFalse(os.path.exists(os.path.join(h.tool, "yuzconfg.argv")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
