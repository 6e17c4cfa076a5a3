#!/usr/bin/env python3
"""Shows the data-provider agent serving a provider's data as a table.

Starts `yqza610 TEST NODP` on free loopback ports in a temporary folder,
starts the sample provider against its hub, waits until the provider's table
and subnode appear on the framework console, prints the subnodes and one
sample of the table decoded by column, then stops the provider and the agent.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hubproto import console_authorise, console_token_file, free_port  # noqa: E402


class Console:
    def __init__(self, port, token_file, deadline):
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the framework console did not open")
                time.sleep(0.2)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")
        console_authorise(self.file, token_file)

    def command(self, text):
        self.file.write(text + "\n")
        self.file.flush()
        lines = []
        while True:
            line = self.file.readline()
            if not line:
                raise RuntimeError("the console closed during " + text)
            line = line.rstrip("\n")
            lines.append(line)
            if line.startswith("OK") or line.startswith("ERR"):
                return lines


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bin")
    work = tempfile.mkdtemp(prefix="yqza610-demo-")
    hub_port, console_port = free_port(), free_port()
    env = dict(os.environ, YQZA_DCH_PORT=str(hub_port), YGW_CONSOLE_PORT=str(console_port),
               YQZ0_WORK_DIR=work, QTR1_TRACE_FILE=os.path.join(work, "trace.log"))
    agent = subprocess.Popen([os.path.join(bin_dir, "yqza610"), "TEST", "NODP"], env=env, cwd=work,
                             stdin=subprocess.DEVNULL)
    provider = None
    try:
        deadline = time.monotonic() + 60
        console = Console(console_port, console_token_file(env, work), deadline)
        provider = subprocess.Popen([sys.executable, os.path.join(HERE, "sample_provider.py"),
                                     "--port", str(hub_port), "--interval", "2"],
                                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        table = None
        while table is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the provider's table did not appear")
            for line in console.command("TABLES"):
                words = line.split()
                if len(words) >= 3 and words[0] == "TABLE" and words[1].startswith("SYSMON"):
                    table = words[2]
            time.sleep(0.5)
        print("== subnodes")
        subnodes = [l for l in console.command("SUBNODES") if l.startswith("SUBNODE")]
        print("\n".join(subnodes))
        node = subnodes[0].split()[1] if subnodes else None
        rows = []
        while not rows and time.monotonic() < deadline:
            handle = console.command("OPEN %s" % table + (" node=%s" % node if node else ""))[-1].split()[1]
            rows = [l for l in console.command("SAMPLE " + handle) if l.startswith("ROW ")]
            console.command("CLOSE " + handle)
            if not rows:
                time.sleep(1)
        print("== sample of table %s" % table)
        for row in rows:
            for column in row[4:].split("\t"):
                name, _, value = column.partition("=")
                print("  %-12s %s" % (name, value))
            print()
        provider.send_signal(signal.SIGTERM)
        provider.wait(timeout=20)
        console.command("SHUTDOWN")
        rc = agent.wait(timeout=30)
        print("== agent ended with exit code %d" % rc)
        return 0 if rows and rc == 0 else 1
    finally:
        for process in (provider, agent):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()


if __name__ == "__main__":
    sys.exit(main())
