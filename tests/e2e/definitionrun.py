"""One run of yqza610 that writes a provider's definition files: start the
agent on a work folder, register an application as a provider would, bring
its groups online, wait until its subnode is registered or its definitions
are refused, and stop the agent. Run as a program so that the fault helpers
(faults.py) can run it under strace or in a private mount namespace:

    definitionrun.py WORK RUN GROUPS [UMASK]

WORK is the agent's work folder (YQZ0_WORK_DIR; ATTRLIB is WORK/attrlib),
RUN the folder of the trace, output and console token, GROUPS 1 or 2 (the
second group is a new table and a modification change of the first
version). The last line of the output is RESULT and one of: registered
(exit 0), refused (3), ended (4: the agent ended before either), timeout (5).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "FILAPP"
SOURCE = "fsrc"
CLOCK = "1700000000"  # fixed time: the stamps in the files repeat run to run
ATTRS = {"G1": [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")],
         "G2": [("LABEL", "D", 24, "Label"), ("SIZE", "G", 4, "Size")]}
EXIT = {"registered": 0, "refused": 3, "ended": 4, "timeout": 5}


def groups(count):
    names = sorted(ATTRS)[:count]
    return [{"name": n, "help": n + " help", "type": "P", "ttl": 60,
             "register": hubpeer.register_text(ATTRS[n])} for n in names]


def environment(work):
    return {"YQZ0_WORK_DIR": work, "ATTRLIB": os.path.join(work, "attrlib"),
            "YGW_TEST_CLOCK": CLOCK}


def outcome(agent):
    """registered, refused or ended, or None while undecided."""
    if agent.proc.poll() is not None:
        return "ended"
    if agent.traced("invalid userDataList for application <%s>" % APPL):
        return "refused"
    try:
        states = agentrun.subnode_states(agent)
    except (OSError, AssertionError, ConnectionError):
        return "ended" if agent.proc.poll() is not None else None
    if any(n.startswith(SOURCE) and s == "registered" for n, s in states.items()):
        return "registered"
    return None


def run(work, run_folder, count, timeout=40):
    agent = agentrun.Agent(run_folder, env=environment(work), trace="0x80")
    result = "timeout"
    try:
        try:
            agent.connect()
            with hubpeer.HubPeer(agent.hub_port) as peer:
                if peer.register(APPL, "Files application", groups(count)) != 0:
                    return "refused"
                for g in groups(count):
                    peer.online(APPL, g["name"], SOURCE)
                try:
                    result = agentrun.poll(lambda: outcome(agent), timeout, "definitions settled")
                except AssertionError:
                    result = "timeout"
        except (OSError, AssertionError, ConnectionError):
            result = "ended"
        if agent.proc.poll() is None:
            agent.signal()
            agent.wait(30)
        return result
    finally:
        agent.close()


def main():
    work, run_folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if len(sys.argv) > 4:
        os.umask(int(sys.argv[4], 8))
    result = run(work, run_folder, count)
    print("RESULT", result, flush=True)
    return EXIT[result]


if __name__ == "__main__":
    sys.exit(main())
