"""Soak benchmark of yqza610: providers come and go for a set time, and the
agent's memory, descriptors, threads and trace bytes are printed at the start
and at the end, with their growth per 10,000 operations.

One operation is one provider's visit: connect to the hub, register the
application, bring a source online, take it offline, unregister, disconnect. With
--names new every visit uses a new source name (each one a subnode the
framework keeps, deregistered); with --names reused the visits cycle through
six names.

    agent_soak_bench.py [--seconds 45] [--names new|reused] [--program PATH]

Standard library only; the hub peer of the end-to-end tests speaks the
protocol.
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "SOAKAPP"
GROUP = {"name": "SOAKG", "help": "Soak", "type": "P", "ttl": 60,
         "register": hubpeer.register_text([("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")])}
PER = 10000


def figures(agent):
    """(RSS kB, descriptors, threads, trace bytes) of the running agent."""
    pid = agent.proc.pid
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    trace = os.path.getsize(agent.trace_file) if os.path.exists(agent.trace_file) else 0
    return rss, fds, threads, trace


def subnodes(agent):
    states = agentrun.subnode_states(agent)
    return len(states), sum(1 for s in states.values() if s == "registered")


def visit(agent, source, settled=None):
    """One provider's visit; `settled()`, when given, is awaited while the
    source is online."""
    with hubpeer.HubPeer(agent.hub_port) as peer:
        status = peer.register(APPL, "Soak application", [GROUP])
        if status not in (hubpeer.STATUS_OK, hubpeer.STATUS_ALREADY_REGISTERED):
            raise RuntimeError("registration refused: %d" % status)
        status, handle = peer.online(APPL, GROUP["name"], source)
        if status != 0:
            raise RuntimeError("online refused: %d" % status)
        if settled:
            agentrun.poll(settled, 60, "subnode of %s registered" % source,
                          detail=lambda: "\n".join(agent.trace()[-20:]))
        peer.offline(handle)
        # Unregistered here, not left to the disconnect: the hub handles a
        # disconnect after the next visit's registration may have come.
        peer.unregister(APPL)


def show(label, ops, fig, nodes):
    print("%-6s ops=%-8d rss_kb=%-8d fds=%-4d threads=%-4d trace_bytes=%-10d subnodes=%d (registered %d)"
          % ((label, ops) + fig + nodes), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=45, help="length of the soak (default 45)")
    parser.add_argument("--names", choices=("new", "reused"), default="new")
    parser.add_argument("--program", default=agentrun.PROGRAM)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="agent-soak-") as folder:
        agent = agentrun.Agent(folder, program=args.program, trace="0x80")
        try:
            agent.connect()
            ops = 0

            def next_source():
                return "soak%d" % (ops if args.names == "new" else ops % 6)

            # Warm-up: the application's definitions and first subnode.
            visit(agent, next_source(), lambda: subnodes(agent)[1] >= 1)
            ops += 1
            start_fig, start_nodes, start_ops = figures(agent), subnodes(agent), ops
            show("start", ops, start_fig, start_nodes)
            began = time.monotonic()
            while time.monotonic() - began < args.seconds:
                visit(agent, next_source())
                ops += 1
            # The status monitor handles the last events after the peers left.
            agentrun.poll(lambda: subnodes(agent)[1] == 0, 60, "every subnode deregistered")
            end_fig, end_nodes = figures(agent), subnodes(agent)
            show("end", ops, end_fig, end_nodes)
            done = ops - start_ops
            elapsed = time.monotonic() - began
            scale = PER / done if done else 0
            print("rate   %.0f ops/s over %.0f s, names %s" % (done / elapsed, elapsed, args.names))
            print("per %d ops: rss_kb %+.0f fds %+.1f threads %+.1f trace_bytes %+.0f subnodes %+.0f"
                  % (PER, (end_fig[0] - start_fig[0]) * scale, (end_fig[1] - start_fig[1]) * scale,
                     (end_fig[2] - start_fig[2]) * scale, (end_fig[3] - start_fig[3]) * scale,
                     (end_nodes[0] - start_nodes[0]) * scale), flush=True)
            agent.signal()
            rc = agent.wait(30)
            return 0 if rc == 0 else 1
        finally:
            agent.close()


if __name__ == "__main__":
    sys.exit(main())
