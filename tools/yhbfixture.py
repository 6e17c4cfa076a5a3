#!/usr/bin/env python3
"""Writes an SQLite hub file for the hub SQL stand-in (YHB_DATABASE).

    yhbfixture.py DESCRIPTION.json OUT.db

The description is JSON:
  {"hubs":   [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]",
               "attributes": {"103": 350}}],          # merged over compatible defaults
   "users":  [{"name": "alice", "password": "secret"}],
   "tables": [{"name": "Q9SRV.TNODELST",
               "columns": ["NODE CHAR(32) NOT NULL", "NODETYPE CHAR(1)"],
               "rows": [["n1", "M"]],
               "history": [["1261216000000000", "n1", "M"]]}],   # WRITETIME first;
                                                   # {"hex": "1f01"}: a binary value
   "faults": [{"operation": "open", "pattern": "TNODELST", "status": 150, "count": 1}]}

A hub table APPL.TABLE becomes the SQLite table APPL__TABLE, its history
APPL__TABLE__HIST with a WRITETIME CHAR(16) column in front. Passwords are kept
only as a salted SHA-256 (hex of sha256(salt + password)), never in the clear.
"""
import hashlib
import json
import os
import sqlite3
import sys

DEFAULT_ATTRIBUTES = {100: 600, 103: 600, 11: 1, 12: 1, 112: 0, 108: 1, 110: 1, 111: 1}


def table_name(hub_name, history=False):
    first, _, rest = hub_name.partition(".")
    name = first + "__" + rest if rest else first
    return name + "__HIST" if history else name


def password_hash(salt, password):
    return hashlib.sha256((salt + password).encode("utf-8")).hexdigest()


def cell(value):
    """A JSON value as stored: {"hex": "1f01"} is binary."""
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    return value


def quoted(identifier):
    return '"' + identifier.replace('"', '""') + '"'


def write(description, path):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE YHB__HUBS (NAME TEXT PRIMARY KEY, NODE TEXT, ADDRESS TEXT, ATTRIBUTES TEXT)")
    db.execute("CREATE TABLE YHB__USERS (NAME TEXT PRIMARY KEY, SALT TEXT, HASH TEXT)")
    db.execute("CREATE TABLE YHB__FAULTS (OPERATION TEXT, PATTERN TEXT, STATUS INTEGER, COUNT INTEGER)")
    for hub in description.get("hubs", []):
        attributes = dict(DEFAULT_ATTRIBUTES)
        attributes.update({int(k): int(v) for k, v in hub.get("attributes", {}).items()})
        text = ",".join("%d=%d" % item for item in sorted(attributes.items()))
        db.execute("INSERT INTO YHB__HUBS VALUES (?, ?, ?, ?)",
                   (hub["name"], hub.get("node", hub["name"]), hub.get("address", ""), text))
    for user in description.get("users", []):
        salt = os.urandom(8).hex()
        db.execute("INSERT INTO YHB__USERS VALUES (?, ?, ?)",
                   (user["name"], salt, password_hash(salt, user["password"])))
    for fault in description.get("faults", []):
        db.execute("INSERT INTO YHB__FAULTS VALUES (?, ?, ?, ?)",
                   (fault["operation"], fault.get("pattern", ""), int(fault["status"]),
                    int(fault.get("count", 1))))
    for table in description.get("tables", []):
        columns = table["columns"]
        for history in (False, True):
            if history and "history" not in table:
                continue
            cols = (["WRITETIME CHAR(16)"] if history else []) + columns
            name = table_name(table["name"], history)
            db.execute("CREATE TABLE %s (%s)" % (quoted(name), ", ".join(cols)))
            rows = table.get("history" if history else "rows", [])
            marks = ", ".join("?" * len(cols))
            db.executemany("INSERT INTO %s VALUES (%s)" % (quoted(name), marks), [tuple(cell(v) for v in r) for r in rows])
    db.commit()
    db.close()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: yhbfixture.py DESCRIPTION.json OUT.db\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        write(json.load(f), argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
