"""Reads what bench/run-all measured and prints its one table."""
import json
import re
import statistics
import sys

out, ingest_n, growth = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
rows = []


def row(name, kestrova, baseline, ratio, target, met):
    rows.append((name, kestrova, baseline, ratio, target, met))


def numbers(path):
    return [float(x) for x in open(path).read().split()]


# 1. Ingest path: medians of three rounds, per call.
wall, cpu = {}, {}
for side in ("bare", "harness"):
    runs = [numbers(f"{out}/ingest-{side}-{r}") for r in (1, 2, 3)]
    wall[side] = statistics.median(r[0] for r in runs) / ingest_n * 1e6
    cpu[side] = statistics.median(r[1] + r[2] for r in runs) / ingest_n * 1e6
for name, m, target in (("ingest wall per call (us)", wall, 1.03), ("ingest CPU per call (us)", cpu, 1.10)):
    ratio = m["harness"] / m["bare"]
    row(name, f"{m['harness']:.1f}", f"{m['bare']:.1f} (bare loop)", f"{ratio:.3f}", f"<= {target:.2f}",
        "yes" if ratio <= target else "NO")


# 2. Footprint: kestrova's CPU is its total less the node's.
def footprint(name):
    total = numbers(f"{out}/{name}.time")
    watched = json.load(open(f"{out}/{name}.watch"))
    node_cpu = watched["node_cpu_s"]
    own_cpu = total[1] + total[2] - node_cpu
    return total[0], own_cpu, node_cpu, watched["own_hwm_kib"] / 1024, watched["node_hwm_kib"] / 1024


for count in (2000, 20000):
    _, own_cpu, node_cpu, own_peak, node_peak = footprint(f"ref-{count}")
    ratio = own_cpu / node_cpu
    row(f"CPU of a run, n {count} (s)", f"{own_cpu:.2f}", f"{node_cpu:.2f} (reference node)", f"{ratio:.3f}",
        "< 0.10", "yes" if ratio < 0.10 else "NO")
    row(f"peak RSS of a run, n {count} (MiB)", f"{own_peak:.1f}", f"{node_peak:.1f} (reference node)",
        f"{own_peak / node_peak:.3f}", "<= 16 MiB", "yes" if own_peak <= 16 else "NO")
small, large = footprint("fast-1000"), footprint("fast-100000")
row("peak RSS, fast node, n 1k -> 100k (MiB)", f"{small[3]:.1f} -> {large[3]:.1f}", "-",
    f"+{large[3] - small[3]:.1f} MiB", "<= +2 MiB", "yes" if large[3] - small[3] <= 2 else "NO")


# 3. Stub against nginx: best of two rounds each.
def wrk(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
    p99 = float(value) * {"us": 1e-3, "ms": 1, "s": 1e3}[unit]
    errors = re.search(r"Socket errors: (.*)", text)
    return rps, p99, errors.group(1) if errors else ""


stub = [wrk(f"{out}/wrk-stub-{r}") for r in (1, 2)]
nginx = [wrk(f"{out}/wrk-nginx-{r}") for r in (1, 2)]
stub_rps, nginx_rps = max(s[0] for s in stub), max(s[0] for s in nginx)
stub_p99, nginx_p99 = min(s[1] for s in stub), min(s[1] for s in nginx)
row("stub requests/s (Connection: close)", f"{stub_rps:.0f}", f"{nginx_rps:.0f} (nginx)", f"{stub_rps / nginx_rps:.2f}",
    ">= 0.70", "yes" if stub_rps / nginx_rps >= 0.70 else "NO")
row("stub p99 latency (ms)", f"{stub_p99:.2f}", f"{nginx_p99:.2f} (nginx)", f"{stub_p99 / nginx_p99:.2f}", "<= 2.00",
    "yes" if stub_p99 / nginx_p99 <= 2 else "NO")
load = open(f"{out}/stub-load").read()
m = re.search(r"requests (\d+) errors (\d+) threads_before \d+ threads_serving (\d+) threads_after (\d+)", load)
ok = m and m.group(2) == "0" and m.group(3) == m.group(4)
row("stub 100,000 requests, 64 connections", f"{m.group(2)} errors, threads {m.group(3)} -> {m.group(4)}" if m else load,
    "-", "-", "0 errors, threads back", "yes" if ok else "NO")


# 4. Sampler: how far below the true high-water mark its peak stays.
for pattern in ("steps", "spike"):
    pairs = [tuple(map(float, line.split())) for line in open(f"{out}/sampler-{pattern}") if line.strip()]
    errors = [(hwm - peak) / hwm * 100 for peak, hwm in pairs]
    row(f"sampler peak vs VmHWM, {pattern} (%)", f"{statistics.mean(errors):.1f} % low (worst {max(errors):.1f})",
        f"{statistics.mean(h for _, h in pairs):.1f} MiB", "-", "reported", "-")


# 5. Growth against the reference node.
for count in growth:
    wall_s, own_cpu, node_cpu, own_peak, node_peak = footprint(f"growth-{count}")
    phases = json.load(open(f"{out}/growth-{count}.json"))["phases"]
    ingest, enrich, search, restart = (phases[p] for p in ("ingest", "enrich", "search", "restart"))
    n = int(count)
    row(f"growth n {count}: kestrova s/episode", f"{own_cpu / n * 1e6:.0f} us CPU", f"{node_cpu / n * 1e6:.0f} us (node CPU)",
        "-", "reported", "-")
    row(f"growth n {count}: ingest, enrich rate (ep/s)", f"{n / ingest['duration_s']:.0f}",
        f"{enrich['episodic_committed'] / max(ingest['duration_s'] + enrich['duration_s'], 1e-9):.0f} committed/s",
        "-", "reported", "-")
    row(f"growth n {count}: search ms/query, serving ms, node MiB",
        f"{search['duration_s'] / search['queries'] * 1000:.1f}", f"{restart['time_to_serving_ms']} ms, {node_peak:.0f} MiB",
        "-", "reported", "-")

widths = [max(len(r[i]) for r in rows + [("benchmark", "kestrova", "baseline", "ratio", "target", "met")])
          for i in range(6)]
header = ("benchmark", "kestrova", "baseline", "ratio", "target", "met")
print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
print("  ".join("-" * w for w in widths))
for r in rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
