#!/usr/bin/env python3
"""End-to-end scenarios of ycq_xa: the real program copied into a temporary
home's agtqorm6 folder, with a temporary registry root."""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("SUITE_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
HOST = socket.gethostname().split(".")[0]
USAGE_LINES = 13
LONG_MERGE = ("Error reading in current config to merge new config with.This is either an "
              "error or the initial configuration for the agent")


class Home:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ycqxa")
        self.conf = os.path.join(self.root, "agtqorm6")
        os.mkdir(self.conf)
        self.exe = os.path.join(self.conf, "ycq_xa")
        shutil.copy(os.path.join(BIN, "ycq_xa"), self.exe)

    def env(self, home=True, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("BRENWICK_HOME", "KEYFILE_DIR", "ZQVOLT_DIR", "QTR1_TRACE",
                            "QTR1_TRACE_FILE", "YCQ_XA_STREAM_KEY", "SYSTEMDRIVE")}
        env["WIN_REGISTRY_ROOT"] = os.path.join(self.root, "registry")
        if home:
            env["BRENWICK_HOME"] = self.root
        env.update(extra)
        return env

    def run(self, *args, stdin="", home=True, **extra):
        return subprocess.run([self.exe] + list(args), input=stdin.encode(), capture_output=True,
                              env=self.env(home, **extra), timeout=60)

    def path(self, name):
        return os.path.join(self.conf, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def snapshot(self):
        """Every file's contents; the lock files that puts leave beside the
        configuration files do not count."""
        files = {}
        for dirpath, _, names in os.walk(self.root):
            for n in names:
                if n.endswith(".cfg.lock"):
                    continue
                p = os.path.join(dirpath, n)
                with open(p, "rb") as f:
                    files[p] = f.read()
        return files

    def qcy(self, mode, text, *args):
        r = subprocess.run([os.path.join(BIN, "qcytool"), mode] + list(args), input=text.encode(),
                           capture_output=True, env=self.env(KEYFILE_DIR=os.path.join(self.root, "keyfiles")),
                           timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout.decode().rstrip("\n")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def entries(stream):
    """{(instance, section, key): value} of a stream text."""
    out, inst, sect = {}, None, ""
    for line in stream.splitlines():
        if line.startswith("INSTANCE="):
            inst, sect = line[9:], ""
        elif line.startswith("[") and line.endswith("]"):
            sect = line[1:-1]
        elif "=" in line:
            k, v = line.split("=", 1)
            out[(inst, sect, k)] = v
    return out


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.close()

    def test_instance_names(self):
        for msn, out in [("inst1:host:ab", "inst1\n"), ("host:ab", "\n"), ("inst1:host:", "inst1\n"),
                         ("::", "\n")]:
            r = self.home.run("-i", msn, "-pc", "ab")
            self.assertEqual((r.returncode, r.stdout.decode()), (0, out), msn)
        for msn in ["host", "host:"]:
            r = self.home.run("-i", msn, "-pc", "ab")
            self.assertEqual(r.returncode, 2)
            lines = r.stderr.decode().splitlines()
            self.assertEqual(len(lines), 2, lines)
            for line in lines:
                self.assertRegex(line, r"^Error line\(\d+\): ")
            self.assertIn("Invalid MSN format: %s" % msn, lines[0])
            self.assertIn("Invalid format for MSN: %s." % msn, lines[1])

    def test_unknown_switches_and_usage(self):
        for args, ch in [(["-x", "a", "b"], "x"), (["-s", "a"], "s")]:
            r = self.home.run(*args)
            self.assertEqual((r.returncode, r.stderr.decode()), (1, "Unknown switch: -%s.\n" % ch))
        for args in [["-i"], ["-i", "a", "-pc", "ab", "x"], ["-abc", "x"], ["-i", "a", "-PC", "ab"],
                     ["-i", "a", "-pc", "abcd"], ["-i", "a", "-pc", "a/"], ["-setZHX", "../x"],
                     ["--help"], ["-h"], ["-?"]]:
            r = self.home.run(*args)
            self.assertEqual(r.returncode, 1, args)
            lines = r.stderr.decode().splitlines()
            self.assertEqual(len(lines), USAGE_LINES, args)
            self.assertEqual(lines[0], "Usage (where MSN is the Managed System Name):")
            self.assertTrue(lines[9].endswith("#that do not support multiple instances return nothing."))
            self.assertIn("-setZHX <PC>", lines[10])

    def test_defaults_reach_the_exit_without_a_home_setting(self):
        script = self.home.path("ab_xa.bat")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"HOME=$BRENWICK_HOME\"\necho \"KEYS=$KEYFILE_DIR\"\n"
                    "echo \"VOLT=$ZQVOLT_DIR\"\n")
        os.chmod(script, 0o755)
        r = self.home.run("-i", "a:h:ab", "-pc", "ab", home=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        real = os.path.realpath(self.home.root)
        self.assertEqual(r.stdout.decode().splitlines(),
                         ["HOME=" + real, "KEYS=" + real + "/keyfiles", "VOLT=/progra~1/haldor/qsec7"])


class GetAndPut(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.secret = "pa$$w0rd-Secret"
        self.scrambled = self.home.qcy("des-encrypt", self.secret, "ZQV_HNTR")
        self.stream = ("INSTANCE=x\n[sec]\nPassword=%s\nplain=a\\nb\\\\c\n[_WIN32_STARTUP_]\n"
                       "LocalSystem=1\nInteractWithDesktop=0\n" % self.scrambled)
        self.cfg = "%s_ab_x.cfg" % HOST

    def tearDown(self):
        self.home.close()

    def put(self, stream, msn="x:host:ab", **extra):
        args = ["-p", msn, "-pc", "ab"] if msn else ["-p", "-pc", "ab"]
        return self.home.run(*args, stdin=stream, **extra)

    def get(self, msn="x:host:ab", **extra):
        return self.home.run("-g", msn, "-pc", "ab", **extra)

    def test_round_trip(self):
        r = self.put(self.stream)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(LONG_MERGE, r.stderr.decode())  # a new agent
        stored = self.home.read(self.cfg).decode()
        self.assertIn("Password={AES256:keyfile:a}", stored)
        self.assertNotIn(self.secret, stored)
        self.assertIn("plain=a\\nb\\\\c", stored)
        key = os.path.join(self.home.root, "keyfiles", "default.key")
        self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)
        r = self.get()
        self.assertEqual(r.returncode, 0, r.stderr)
        got = entries(r.stdout.decode())
        value = got[("x", "sec", "Password")]
        self.assertTrue(value.startswith("{DES:none:a}"))
        self.assertEqual(self.home.qcy("des-decrypt", value, "ZQV_HNTR"), self.secret)
        self.assertEqual(got[("x", "sec", "plain")], "a\\nb\\\\c")
        self.assertEqual(got[("x", "_WIN32_STARTUP_", "LocalSystem")], "1")
        self.assertEqual(got[("x", "_WIN32_STARTUP_", "Username")], "LocalSystem")

    def test_merge_full_config_and_wrong_instance_name(self):
        self.assertEqual(self.put(self.stream).returncode, 0)
        r = self.put("INSTANCE=y\n[sec]\nadded=1\n[other]\nz=2\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.home.path("%s_ab_y.cfg" % HOST)))
        got = entries(self.home.read(self.cfg).decode())
        self.assertEqual(got[("x", "sec", "added")], "1")
        self.assertEqual(got[("x", "other", "z")], "2")
        self.assertTrue(got[("x", "sec", "Password")].startswith("{AES256:keyfile:a}"))
        r = self.put("FULL_CONFIG\nINSTANCE=x\n[only]\nk=v\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = entries(self.home.read(self.cfg).decode())
        self.assertEqual(got, {("x", "only", "k"): "v"})

    def test_refusals_leave_the_files_as_they_were(self):
        self.assertEqual(self.put(self.stream).returncode, 0)
        before = self.home.snapshot()
        for stream, extra, status in [
                ("INSTANCE=x\nnot an entry\n", {}, 4),
                (self.stream, {"YCQ_XA_STREAM_KEY": "short"}, 4),
                ("INSTANCE=x\n[s]\nPassword={DES:none:a}garbage!!\n", {}, 4),
                ("INSTANCE=../evil\n[s]\nk=v\n", {}, 2)]:
            r = self.put(stream, **extra)
            self.assertEqual(r.returncode, status, (stream, r.stderr))
            self.assertEqual(self.home.snapshot(), before, stream)
            self.assertNotIn(self.secret, r.stderr.decode())
        for msn in ["../x:host:ab", ".x:host:ab", "a b:host:ab", "host"]:
            r = self.put(self.stream, msn=msn)
            self.assertEqual(r.returncode, 2, msn)
            self.assertIn("Invalid format for MSN: %s." % msn, r.stderr.decode())
            self.assertEqual(self.home.snapshot(), before, msn)
            r = self.get(msn)
            self.assertEqual((r.returncode, r.stdout), (2, b""), msn)

    def test_unparsable_stored_configuration_is_not_replaced(self):
        with open(self.home.path(self.cfg), "w") as f:
            f.write("INSTANCE=x\ngarbage line\n")
        before = self.home.snapshot()
        r = self.put("INSTANCE=x\n[s]\nk=v\n")
        self.assertEqual(r.returncode, 4)
        self.assertIn(LONG_MERGE, r.stderr.decode())
        self.assertEqual(self.home.snapshot(), before)
        r = self.put("FULL_CONFIG\nINSTANCE=x\n[s]\nk=v\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(entries(self.home.read(self.cfg).decode()), {("x", "s", "k"): "v"})

    def test_new_instance_and_default_instance(self):
        # A put without a name creates the instance: give it an agent to copy.
        h = self.home
        for name, text in (("yabvzm.exe", "bin"), ("YABENV", "L=YABQTR1.LOG\n"),
                           ("yab_desc.xml", '<agent description="d"/>')):
            with open(h.path(name), "w") as f:
                f.write(text)
        os.mkdir(os.path.join(h.root, "InstallQORM"))
        tool = os.path.join(h.root, "InstallQORM", "yuzconfg")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(tool, 0o755)
        r = self.put("INSTANCE=n1\n[s]\nk=v\n", msn=None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(h.read("yabvzm_n1.exe"), b"bin")
        self.assertEqual(entries(self.home.read("%s_ab_n1.cfg" % HOST).decode()), {("n1", "s", "k"): "v"})
        r = self.put("INSTANCE=\n[basic]\nb=1\n[s]\nk=2\n", msn=None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(entries(self.home.read("%s_ab.cfg" % HOST).decode()), {("", "basic", "b"): "1"})
        r = self.home.run("-g", "-pc", "ab")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("basic section", r.stderr.decode())
        got = entries(r.stdout.decode())
        self.assertEqual(got[("", "basic", "b")], "1")
        self.assertEqual(got[("", "s", "k")], "2")

    def test_missing_instance_gives_a_one_instance_stream(self):
        r = self.get("nothere:host:ab")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().splitlines()[0], "INSTANCE=nothere")
        self.assertEqual([l for l in r.stdout.decode().splitlines() if l.startswith("INSTANCE=")],
                         ["INSTANCE=nothere"])

    def test_no_tagged_data_reaches_the_trace(self):
        trace = os.path.join(self.home.root, "trace.log")
        extra = {"QTR1_TRACE": "0xff", "QTR1_TRACE_FILE": trace}
        self.assertEqual(self.put(self.stream, **extra).returncode, 0)
        self.assertEqual(self.put(self.stream.replace("INSTANCE=x", "INSTANCE=w"), **extra).returncode, 0)
        self.assertEqual(self.get(**extra).returncode, 0)
        with open(trace) as f:
            text = f.read()
        self.assertIn("Stream contents", text)
        self.assertIn("PARTIAL_CONFIG", text)
        self.assertIn("new CLI config stream", text)
        self.assertIn("{DES:none:a}***", text)
        data = self.scrambled[len("{DES:none:a}"):]
        self.assertNotIn(data, text)
        self.assertNotIn(self.secret, text)
        stored = entries(self.home.read(self.cfg).decode())[("x", "sec", "Password")]
        self.assertNotIn(stored[len("{AES256:keyfile:a}"):], text)

    def test_service_account_table(self):
        for startup, status, account in [
                ("Username=svc\nPassword=clear\n", 0, "svc"),
                ("Username=svc\n", 10, None),
                ("Username=svc\nInteractWithDesktop=1\n", 10, None),
                ("LocalSystem=1\nInteractWithDesktop=1\n", 0, "LocalSystem"),
                ("Other=1\n", 10, None)]:
            stream = "FULL_CONFIG\nINSTANCE=x\n[_WIN32_STARTUP_]\n" + startup
            ini = self.home.path("yabvzm_x.ini")
            if os.path.exists(ini):
                os.remove(ini)
            r = self.put(stream)
            self.assertEqual(r.returncode, status, (startup, r.stderr))
            if account:
                with open(ini) as f:
                    text = f.read()
                self.assertIn("Account=%s\n" % account, text)
                self.assertNotIn("clear", text)
            elif status == 10 and "Username" in startup:
                self.assertIn("No password specified", r.stderr.decode())


class SetZHX(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.close()

    def test_copy_of_the_hub_settings(self):
        r = self.home.run("-setZHX", "ab")
        self.assertEqual(r.returncode, 8)
        self.assertIn("Unable to get ZHX settings from OS agent", r.stderr.decode())
        with open(self.home.path("%s_vz.cfg" % HOST), "w") as f:
            f.write("INSTANCE=\n[basic]\nb=1\n[ZHX]\nCMS=hub1\nPORT=1918\n")
        with open(self.home.path("%s_ab.cfg" % HOST), "w") as f:
            f.write("INSTANCE=\n[basic]\nkeep=yes\n")
        r = self.home.run("-setZHX", "ab")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = entries(self.home.read("%s_ab.cfg" % HOST).decode())
        self.assertEqual(got, {("", "basic", "keep"): "yes", ("", "ZHX", "CMS"): "hub1",
                               ("", "ZHX", "PORT"): "1918"})


class CustomExit(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.log = os.path.join(self.home.root, "exit.log")
        self.write_exit("ab_xa.bat", "bat")

    def tearDown(self):
        self.home.close()

    def write_exit(self, name, label):
        path = self.home.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n{ echo '%s'; for a in \"$@\"; do echo \"[$a]\"; done; echo '--'; cat; "
                    "echo '--end'; } >> '%s'\nexit 5\n" % (label, self.log))
        os.chmod(path, 0o755)

    def recorded(self):
        with open(self.log) as f:
            return f.read()

    def test_work_is_forwarded(self):
        r = self.home.run("-i", "a b$(x):h:ab", "-pc", "ab")
        self.assertEqual(r.returncode, 5)
        self.assertEqual(self.recorded(), "bat\n[-i]\n[a b$(x):h:ab]\n--\n--end\n")
        os.remove(self.log)
        # A partial put reads the current configuration through the exit first.
        r = self.home.run("-p", "m:h:ab", "-pc", "ab", stdin="INSTANCE=m\n[s]\nk=v\n")
        self.assertEqual(r.returncode, 4)
        self.assertEqual(self.recorded(), "bat\n[-g]\n[m:h:ab]\n--\n--end\n"
                         "bat\n[-p]\n[m:h:ab]\n--\nINSTANCE=m\n[s]\nk=v\n--end\n")
        os.remove(self.log)
        r = self.home.run("-g", "m:h:ab", "-pc", "ab")
        self.assertTrue(self.recorded().startswith("bat\n[-g]\n[m:h:ab]\n"))
        self.assertEqual(r.returncode, 0)  # the exit refused: a one-instance stream
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "x")))

    def test_exit_output_that_does_not_parse_is_a_failure(self):
        path = self.home.path("ab_xa.bat")
        with open(path, "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = -i ]; then echo inst7; else echo "garbage line"; fi\nexit 0\n')
        r = self.home.run("-g", "m:h:ab", "-pc", "ab")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Error parsing config stream", r.stderr.decode())
        self.assertEqual(r.stdout.decode().splitlines()[0], "INSTANCE=inst7")

    def test_exe_is_preferred(self):
        self.write_exit("ab_xa.exe", "exe")
        r = self.home.run("-i", "a:h:ab", "-pc", "ab")
        self.assertEqual(r.returncode, 5)
        self.assertTrue(self.recorded().startswith("exe\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
