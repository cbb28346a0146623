"""Watches a running kestrova until it exits: its own high-water mark, and
the CPU time and high-water mark of every node process it launched (its
children other than the ps helper), read from /proc every 100 ms.

    python3 bench/watch.py LAUNCHER_PID OUT.json
LAUNCHER_PID is /usr/bin/time's, whose one child is kestrova.
"""
import json
import os
import sys
import time

launcher, out = int(sys.argv[1]), sys.argv[2]
tick = os.sysconf("SC_CLK_TCK")
own_hwm = 0
nodes = {}  # pid -> (cpu seconds, hwm KiB)


def status_kib(p, field):
    with open(f"/proc/{p}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def children(p):
    found = []
    for task in os.listdir(f"/proc/{p}/task"):
        with open(f"/proc/{p}/task/{task}/children") as f:
            found += [int(c) for c in f.read().split()]
    return found


pid = None
for _ in range(100):
    try:
        pid = children(launcher)[0]
        break
    except (FileNotFoundError, IndexError):
        time.sleep(0.02)

while pid and os.path.exists(f"/proc/{pid}"):
    try:
        own_hwm = max(own_hwm, status_kib(pid, "VmHWM:"))
        for child in children(pid):
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == "ps":
                    continue
            with open(f"/proc/{child}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / tick
            nodes[child] = (cpu, max(nodes.get(child, (0, 0))[1], status_kib(child, "VmHWM:")))
    except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
        pass  # a process ended between two reads
    time.sleep(0.1)

json.dump({"own_hwm_kib": own_hwm, "node_cpu_s": sum(c for c, _ in nodes.values()),
           "node_hwm_kib": max((h for _, h in nodes.values()), default=0)}, open(out, "w"))
