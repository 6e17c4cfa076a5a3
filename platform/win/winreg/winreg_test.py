#!/usr/bin/env python3
"""winreg against a temporary registry root: a seeded tree dumped exactly,
values read back, keys with subkeys deleted whole, and refused input."""
import os
import subprocess
import sys
import tempfile
import unittest

WINREG = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "winreg")


class WinregTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, WIN_REGISTRY_ROOT=os.path.join(self.tmp.name, "registry"))
        self.env.pop("BRENWICK_HOME", None)

    def tearDown(self):
        self.tmp.cleanup()

    def winreg(self, *args, code=0):
        r = subprocess.run([WINREG, *args], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, code, (args, r.stdout, r.stderr))
        return r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

    def seed(self):
        self.winreg("set", r"HKLM\SOFTWARE\Brenwick\YHZ\Ver610", "Install Dir", "REG_SZ", r"C:\with blank")
        self.winreg("set", r"hklm\software\BRENWICK\yhz", "", "REG_EXPAND_SZ", "%HOME%")
        self.winreg("set", r"HKLM\SOFTWARE\Brenwick\YHZ", "Count", "REG_DWORD", "0x2a")
        self.winreg("set", r"HKLM\SOFTWARE\Brenwick\YHZ", "Blob", "REG_BINARY", "00ff10")
        self.winreg("set", r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager",
                    "PendingFileRenameOperations", "REG_MULTI_SZ", r"\??\/a b", "")
        self.winreg("mkkey", r"HKLM\SOFTWARE\Brenwick\Alpha")

    def test_dump_of_a_seeded_tree(self):
        self.seed()
        out, err = self.winreg("dump")
        self.assertEqual(err, "")
        self.assertEqual(out, "\n".join([
            r"[HKEY_LOCAL_MACHINE]",
            r"[HKEY_LOCAL_MACHINE\SOFTWARE]",
            r"[HKEY_LOCAL_MACHINE\SOFTWARE\Brenwick]",
            r"[HKEY_LOCAL_MACHINE\SOFTWARE\Brenwick\Alpha]",
            r"[HKEY_LOCAL_MACHINE\SOFTWARE\Brenwick\YHZ]",
            r'  @ = REG_EXPAND_SZ "%HOME%\0"',
            r'  "Blob" = REG_BINARY 00ff10',
            r'  "Count" = REG_DWORD 0x0000002a',
            r"[HKEY_LOCAL_MACHINE\SOFTWARE\Brenwick\YHZ\Ver610]",
            r'  "Install Dir" = REG_SZ "C:\\with blank\0"',
            r"[HKEY_LOCAL_MACHINE\SOFTWARE\Classes]",
            r"[HKEY_LOCAL_MACHINE\SYSTEM]",
            r"[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet]",
            r"[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control]",
            r"[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager]",
            r'  "PendingFileRenameOperations" = REG_MULTI_SZ "\\??\\/a b\0\0\0"',
            r"[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services]",
            ""]))
        sub, _ = self.winreg("dump", r"HKLM\Software\Brenwick\yhz\VER610")
        self.assertEqual(sub, "[HKEY_LOCAL_MACHINE\\Software\\Brenwick\\yhz\\VER610]\n"
                              '  "Install Dir" = REG_SZ "C:\\\\with blank\\0"\n')
        # The value file holds the type word and the bytes exactly.
        path = os.path.join(self.tmp.name, "registry", "HKEY_LOCAL_MACHINE", "SOFTWARE", "Brenwick", "YHZ", "Count")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"REG_DWORD\n\x2a\x00\x00\x00")

    def test_get_delete_and_refusals(self):
        self.seed()
        self.assertEqual(self.winreg("get", r"HKLM\SOFTWARE\Brenwick\YHZ", "count")[0], "REG_DWORD 0x0000002a\n")
        self.assertEqual(self.winreg("get", r"HKLM\SOFTWARE\Brenwick\YHZ", "")[0], 'REG_EXPAND_SZ "%HOME%\\0"\n')
        _, err = self.winreg("get", r"HKLM\SOFTWARE\Brenwick\YHZ", "missing", code=2)
        self.assertIn("failed: 2 ", err)
        self.winreg("delete", r"HKLM\SOFTWARE\Brenwick\YHZ", "Count")
        self.winreg("get", r"HKLM\SOFTWARE\Brenwick\YHZ", "Count", code=2)
        self.winreg("delete", r"HKLM\SOFTWARE\Brenwick")
        out, _ = self.winreg("dump", r"HKLM\SOFTWARE")
        self.assertEqual(out, "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\n")
        _, err = self.winreg("mkkey", r"HKLM\SOFTWARE\..\..\escape", code=2)
        self.assertIn("failed: 87 ", err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "escape")))
        self.winreg("set", r"HKLM\X", "v", "REG_QWORD", "1", code=1)
        self.winreg("set", r"HKLM\X", "v", "REG_DWORD", "12z", code=1)
        self.winreg("set", r"HKLM\X", "v", "REG_BINARY", "abc", code=1)
        self.winreg("mkkey", r"HKXX\SOFTWARE", code=1)
        self.winreg(code=1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
