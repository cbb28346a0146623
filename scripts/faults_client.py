#!/usr/bin/env python3
"""The hostile clients and the checks of scripts/faults, one subcommand each.

  faults_client.py cypher-query BYTES      an ExecuteCypher request whose query has BYTES bytes
  faults_client.py many-groups             a Search request with 65 groups
  faults_client.py acknowledged DETAIL     the episodes a run's detail document says were added
  faults_client.py integrity DB LEAST      holds when the store keeps LEAST episodes and passes its check
  faults_client.py trickle URL             holds when the stub drops a client sending a byte every 2 s
  faults_client.py flood URL               holds when a request beside 1,100 idle connections is answered
  faults_client.py expect-continue URL     holds when the stub answers "Expect: 100-continue"

Requests go to standard output as bytes; a check prints one line and exits 0
when it holds, 1 when not.
"""
import json
import resource
import select
import socket
import sqlite3
import sys
import time
import urllib.parse

REQUEST = b"POST /v1/chat/completions HTTP/1.1\r\n"


def varint(n):
    out = b""
    while True:
        out += bytes([(n & 0x7F) | (0x80 if n > 0x7F else 0)])
        n >>= 7
        if not n:
            return out


def cypher_query(size):
    query = b"MATCH " + b"x" * (int(size) - 6)
    sys.stdout.buffer.write(b"\x0a" + varint(len(query)) + query)
    return 0


def many_groups():
    groups = b"".join(b"\x0a" + bytes([len(g)]) + g for g in (b"g%d" % i for i in range(65)))
    sys.stdout.buffer.write(groups + b"\x12\x01q")
    return 0


def acknowledged(detail):
    calls = json.load(open(detail))["detail"]["phases"]["ingest"]["calls"]["add_episode"]
    print(calls["count"] - calls["failures"])
    return 0


def integrity(db_path, least):
    db = sqlite3.connect(db_path)
    stored = db.execute("SELECT count(*) FROM episodes").fetchone()[0]
    check = db.execute("PRAGMA integrity_check").fetchone()[0]
    print(f"acknowledged {least}, stored {stored}, integrity {check}")
    return 0 if stored >= int(least) and check == "ok" else 1


def address(url):
    parsed = urllib.parse.urlparse(url)
    return parsed.hostname, parsed.port


def trickle(url):
    s = socket.create_connection(address(url))
    start = time.monotonic()
    request = REQUEST + b"Content-Length: 100\r\n\r\n" + b"x" * 100
    closed = False
    try:
        for byte in request:
            s.sendall(bytes([byte]))
            # A pause of 2 s that ends early when the stub closes the connection.
            if select.select([s], [], [], 2)[0] and s.recv(1) == b"":
                closed = True
                break
            if time.monotonic() - start > 30:
                break
    except (BrokenPipeError, ConnectionResetError):
        closed = True
    took = time.monotonic() - start
    print(f"dropped after {took:.1f} s" if closed else f"still open after {took:.1f} s")
    return 0 if closed and took < 13 else 1


def flood(url):
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
    idle = [socket.create_connection(address(url)) for _ in range(1100)]
    time.sleep(1)
    s = socket.create_connection(address(url), timeout=10)
    s.sendall(REQUEST + b"Content-Length: 2\r\nConnection: close\r\n\r\n{}")
    answer = s.recv(64)
    print("a request beside them answered:", answer.split(b"\r\n")[0].decode())
    return 0 if answer.startswith(b"HTTP/1.1 200") else 1


def expect_continue(url):
    s = socket.create_connection(address(url), timeout=5)
    s.sendall(REQUEST + b"Content-Length: 2\r\nExpect: 100-continue\r\n\r\n")
    answer = s.recv(64)
    print(answer.split(b"\r\n")[0].decode())
    return 0 if answer.startswith(b"HTTP/1.1 100 Continue") else 1


COMMANDS = {
    "cypher-query": cypher_query,
    "many-groups": many_groups,
    "acknowledged": acknowledged,
    "integrity": integrity,
    "trickle": trickle,
    "flood": flood,
    "expect-continue": expect_continue,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    sys.exit(COMMANDS[sys.argv[1]](*sys.argv[2:]))
