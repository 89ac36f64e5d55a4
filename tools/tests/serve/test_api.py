"""The archive browser's JSON API, each endpoint once, and requests it refuses."""

from __future__ import annotations

import contextlib
import http.client
import json
import os
import pathlib
import re
import resource
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.parse
from collections.abc import Callable, Iterator

import pytest


@contextlib.contextmanager
def serving(*options: str) -> Iterator[str]:
    """A server of its own over the test archive, with `options`."""
    with serving_archive(pathlib.Path(os.environ["SERVE_ARCHIVE"]), *options) as address:
        yield address


@contextlib.contextmanager
def serving_archive(archive: pathlib.Path, *options: str) -> Iterator[str]:
    """A server of its own over `archive`, with `options`; stopped and waited for."""
    process = subprocess.Popen([os.environ["BRACKWATER_TOOL"], "serve", str(archive), *options],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout is not None
        match = re.search(r"(http://[^/]+)/", process.stdout.readline())
        assert match
        yield match.group(1)
    finally:
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10)


def request(server: str, path: str, method: str = "GET",
            host: str | None = None) -> tuple[int, dict[str, str], bytes]:
    address = urllib.parse.urlparse(server)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    connection.putrequest(method, path, skip_host=host is not None)
    if host is not None:
        connection.putheader("Host", host)
    connection.endheaders()
    response = connection.getresponse()
    return response.status, dict(response.getheaders()), response.read()


def get_json(server: str, path: str) -> object:
    status, _, body = request(server, path)
    assert status == 200, body
    return json.loads(body)


def test_every_endpoint(server: str) -> None:
    info = get_json(server, "/api/info")
    assert isinstance(info, dict)
    assert info["entries"] == 5 and info["kind"] == "Portal" and info["header"]["magic"] == 0x5442

    types = get_json(server, "/api/types")
    assert isinstance(types, list)
    assert {t["type"]: t["count"] for t in types} == {"Prefix06": 1, "Prefix0A": 2, "DidMapper": 2}
    prefix0a = next(t for t in types if t["type"] == "Prefix0A")
    assert prefix0a["expanded"] == 3000 and prefix0a["damaged"] == 1

    listing = get_json(server, "/api/entries?type=Prefix0A&sort=size&order=desc&limit=1")
    assert isinstance(listing, dict)
    assert listing["total"] == 2 and len(listing["entries"]) == 1
    assert listing["entries"][0]["id"] == "0A000001"
    # Damage sorts (damaged last, first descending) and filters like any column.
    by_damage = get_json(server, "/api/entries?sort=damaged&order=desc&limit=1")
    assert isinstance(by_damage, dict)
    assert [(e["id"], e["damaged"]) for e in by_damage["entries"]] == [("0A000002", True)]
    only_damaged = get_json(server, "/api/entries?damaged=1")
    assert isinstance(only_damaged, dict)
    assert [e["id"] for e in only_damaged["entries"]] == ["0A000002"]
    sound = get_json(server, "/api/entries?damaged=0")
    assert isinstance(sound, dict) and sound["total"] == 4
    by_prefix = get_json(server, "/api/entries?prefix=2500&offset=1")
    assert isinstance(by_prefix, dict)
    assert [e["id"] for e in by_prefix["entries"]] == ["25000002"]

    entry = get_json(server, "/api/entries/0x06000001")
    assert isinstance(entry, dict)
    assert entry["size"] == 5 and entry["verdict"] == {"ok": True, "bytes": 5}

    status, headers, body = request(server, "/api/entries/06000001/content")
    assert status == 200 and body == b"hello"
    assert headers["Content-Disposition"] == 'attachment; filename="06000001"'
    status, headers, stored = request(server, "/api/entries/0A000001/content?stored=1")
    assert status == 200 and int.from_bytes(stored[:4], "little") == 3000
    assert headers["Content-Disposition"] == 'attachment; filename="0A000001.stored"'

    dump = get_json(server, "/api/entries/25000001/hex?offset=0&length=8")
    assert isinstance(dump, dict)
    assert dump["hex"].startswith("01000025") and dump["length"] == 8

    record = get_json(server, "/api/did-mappers/25000001")
    assert isinstance(record, dict)
    assert record["client_name_map"]["0000000A"] == "Ten"
    assert record["server_name_map"]["0000000C"] == "\u20ac"

    blocks = get_json(server, "/api/blocks")
    assert isinstance(blocks, dict)
    owners = {run["owner"] for run in blocks["runs"]}
    assert {"header", "directory", "06000001", "25000001"} <= owners
    assert sum(run["count"] for run in blocks["runs"]) == blocks["blocks"]
    # The strip's cells name a file's type as the library classifies it by the
    # archive's kind, not by the id's top byte.
    cells = get_json(server, "/api/blocks?cells=4")
    assert isinstance(cells, dict)
    assert {run["owner"] for run in cells["runs"]} <= \
        {"header", "directory", "free", "shared", "Prefix06", "Prefix0A", "DidMapper"}


@pytest.mark.parametrize("path, method, host, status, error", [
    ("/api/entries/xyz", "GET", None, 400, "'xyz' is not a file id"),
    ("/api/entries?damaged=yes", "GET", None, 400, "damaged must be 0 or 1"),
    # An escaped "/" stays inside its segment: no route has such an id.
    ("/api/entries/25000001%2Fcontent", "GET", None, 400, "'25000001/content' is not a file id"),
    # A malformed escape: a 400 with the headers every answer has, after the Host check.
    ("/%zz", "GET", None, 400, "the request's target is not well formed"),
    ("/%zz", "GET", "attacker.example:80", 403, "unexpected Host header"),
    ("/api/entries/0600ABCD", "GET", None, 404, "File ID 0600ABCD not found in provider"),
    ("/api/entries/0A000002/content", "GET", None, 422,
     "Failed to recover compressed file 0A000002 (declared 100 bytes, produced 8)"),
    ("/api/info", "POST", None, 405, "only GET and HEAD are served"),
    ("/api/info", "GET", "attacker.example:80", 403, "unexpected Host header"),
    ("/api/entries/25000001/hex?length=65537", "GET", None, 400, "length is at most 65536 bytes"),
    ("/api/../../../etc/passwd", "GET", None, 404, "not found"),
])
def test_bad_requests(server: str, path: str, method: str, host: str | None, status: int,
                      error: str) -> None:
    got, headers, body = request(server, path, method, host)
    assert got == status
    assert json.loads(body) == {"error": error}
    assert headers["X-Content-Type-Options"] == "nosniff"
    assert headers["Content-Security-Policy"] == "default-src 'self'; frame-ancestors 'none'"
    assert "EXCEPTION_WHAT" not in headers


def raw(server: str, request_bytes: bytes) -> tuple[int, bytes]:
    """Sends bytes as they are and reads one response: its status and body."""
    address = urllib.parse.urlparse(server)
    with socket.create_connection((address.hostname, address.port), timeout=10) as connection:
        connection.sendall(request_bytes)
        response = http.client.HTTPResponse(connection)  # type: ignore[arg-type]
        response.begin()
        return response.status, response.read()


@pytest.mark.parametrize("name, lines, status, error", [
    ("repeated Host", ["GET /api/info", "Host: 127.0.0.1", "Host: evil.example"], 400,
     "more than one Host header"),
    ("name that looks like hex", ["GET /api/info", "Host: cafe.de"], 403, "unexpected Host header"),
    ("text after an IPv6 literal", ["GET /api/info", "Host: [::1]evil"], 403,
     "unexpected Host header"),
    ("user part", ["GET /api/info", "Host: [::1]:80@evil"], 403, "unexpected Host header"),
    ("port that is no number", ["GET /api/info", "Host: 127.0.0.1:abc"], 403,
     "unexpected Host header"),
    ("cross-site fetch", ["GET /api/info", "Host: 127.0.0.1", "Sec-Fetch-Site: cross-site"], 403,
     "cross-site requests are refused"),
    ("invalid UTF-8 in the path", ["GET /api/entries/%ff", "Host: 127.0.0.1"], 400,
     "the request's path or parameters are not valid UTF-8"),
    ("invalid UTF-8 in a parameter", ["GET /api/entries?type=%ff", "Host: 127.0.0.1"], 400,
     "the request's path or parameters are not valid UTF-8"),
    ("a surrogate", ["GET /api/did-mappers/%ed%a0%80", "Host: 127.0.0.1"], 400,
     "the request's path or parameters are not valid UTF-8"),
    ("a pattern path", ["GET /indexXhtml", "Host: 127.0.0.1"], 404, "not found"),
    ("an absolute target naming another host", ["GET http://evil.example/api/info",
                                                "Host: 127.0.0.1"], 403, "unexpected Host header"),
])
def test_hostile_requests(server: str, name: str, lines: list[str], status: int,
                          error: str) -> None:
    lines[0] += " HTTP/1.1"
    got, body = raw(server, ("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode())
    assert got == status, name
    assert json.loads(body) == {"error": error}, name


def test_paging_saturates_and_ranges_are_ignored(server: str) -> None:
    page = get_json(server, "/api/entries?offset=1&limit=18446744073709551615")
    assert isinstance(page, dict) and len(page["entries"]) == 4
    status, body = raw(server, b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               b"Range: bytes=0-0,0-,0-\r\nConnection: close\r\n\r\n")
    assert status == 200 and json.loads(body)["entries"] == 5


@pytest.mark.parametrize("bind, host, status", [
    ("127.0.0.2", "bad.cafe", 403), ("127.0.0.2", "dead.beef", 403),
    ("127.0.0.2", "127.0.0.2", 200), ("127.0.0.2", "localhost", 200),
    ("localhost", "localhost", 200), ("localhost", "bad.cafe", 403),
])
def test_hosts_when_bound_beyond_loopback(bind: str, host: str, status: int) -> None:
    with serving("--bind", bind) as address:
        got, _, _ = request(address, "/api/info", host=host)
        assert got == status


def test_a_taken_port_is_refused() -> None:
    with serving() as address:
        port = urllib.parse.urlparse(address).port
        second = subprocess.run([os.environ["BRACKWATER_TOOL"], "serve", os.environ["SERVE_ARCHIVE"],
                                 "--port", str(port)], capture_output=True, text=True, timeout=10)
        assert second.returncode == 1
        assert "address already in use" in second.stderr


def test_blocks_of_a_sparse_archive_that_claims_256_mib(tmp_path: pathlib.Path) -> None:
    # A header (block_size 5, empty directory) in a file of 256 MiB that holds 4 KiB.
    path = tmp_path / "sparse.dat"
    with open(path, "wb") as f:
        f.seek(320)
        f.write(struct.pack("<IIIIIIIII", 0x5442, 5, 256 << 20, 1, 0, 0, 0, 0, 0))
        f.truncate(256 << 20)
    with serving_archive(path) as address:
        blocks = get_json(address, "/api/blocks")
        assert isinstance(blocks, dict)
        assert blocks["blocks"] == (256 << 20) // 5 + 1
        assert blocks["runs"][-1] == {"start": 80, "count": blocks["blocks"] - 80, "owner": "free"}
    # The peak of every server this test process has waited for, this one included:
    # far below the 256 MiB the file claims (a map of one entry per block took 1.65 GB).
    assert resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200 << 10  # KiB


def test_entries_sharing_one_chain_cost_what_the_file_holds() -> None:
    # 2,000 entries whose chains are one 4 MiB chain: the map walks it once,
    # and the check reads it once (the others meet its first block and stop).
    with serving_archive(pathlib.Path(os.environ["SHARED_CHAIN_ARCHIVE"])) as address:
        blocks = get_json(address, "/api/blocks")
        assert isinstance(blocks, dict)
        assert [run["owner"] for run in blocks["runs"]][:3] == ["header", "shared", "06000000"]
        cells = get_json(address, "/api/blocks?cells=10")
        assert isinstance(cells, dict) and cells["runs"][0]["owner"] == "shared"
        report = get_json(address, "/api/blocks/report")
        assert isinstance(report, dict)
        assert report["claimed_twice"] == 1999
        assert report["damage"][0] == ("file 06000000 and file 06000001 both claim 1024 bytes "
                                        "at 0x00000400")
        types = get_json(address, "/api/types")
        assert types == [{"type": "Prefix06", "count": 2000, "stored": 2000 * (4 << 20),
                          "expanded": 0, "damaged": 2000}]
        page = get_json(address, "/api/entries?limit=100&damaged=1")
        assert isinstance(page, dict) and page["total"] == 2000
        assert all(row["damaged"] for row in page["entries"])
    # Walking or reading the chain once for each of its 2,000 owners took
    # over 200 MB; once, far less (a sanitizer's shadow memory included).
    assert resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 120 << 10  # KiB


def test_pipelined_requests_are_all_answered(server: str) -> None:
    address = urllib.parse.urlparse(server)
    with socket.create_connection((address.hostname, address.port), timeout=10) as connection:
        connection.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                           b"GET /api/types HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    # Two answers, in order: the header object, then the list of types.
    answers = received.split(b"HTTP/1.1 ")[1:]
    assert len(answers) == 2
    assert answers[0].startswith(b"200") and answers[1].startswith(b"200")
    assert answers[0].rstrip().endswith(b"}") and answers[1].rstrip().endswith(b"]")


def test_slow_clients_stall_no_one() -> None:
    # Every request is answered while 64 clients trickle their headers; how
    # fast is bench/serve_load.py's to say. A header deadline of 1 s (10 by
    # default) cuts each trickler off once it has sent no request in time.
    with serving("--header-deadline", "1") as server:
        slow_clients_stall_no_one(server)


def slow_clients_stall_no_one(server: str) -> None:
    address = urllib.parse.urlparse(server)
    stop = threading.Event()
    connected = threading.Event()
    slow: list[socket.socket] = []

    def trickle() -> None:
        # 64 clients that send a request's headers a line every half second.
        for _ in range(64):
            connection = socket.create_connection((address.hostname, address.port), timeout=30)
            connection.sendall(b"GET /api/info HTTP/1.1\r\n")
            slow.append(connection)
        connected.set()
        while not stop.is_set():
            for connection in slow:
                with contextlib.suppress(OSError):
                    connection.sendall(b"X-Slow: 1\r\n")
            stop.wait(0.5)

    trickler = threading.Thread(target=trickle)
    trickler.start()
    try:
        assert connected.wait(timeout=30), "slow clients not connected"
        for _ in range(40):
            status, _, _ = request(server, "/api/info")
            assert status == 200
    finally:
        stop.set()
        trickler.join()
    # A client that never finishes its headers is cut off by the deadline:
    # the server closes it (a read that waited past any deadline would raise).
    first = slow[0]
    first.settimeout(10)
    with contextlib.suppress(ConnectionResetError):
        while first.recv(4096):
            pass
    for connection in slow:
        connection.close()


def test_a_full_server_answers_503_and_frees_slots_of_clients_that_do_not_read() -> None:
    # Clients that ask for a large answer with a tiny receive window and never
    # read it: each is cut off at the write deadline (1 s here), or, where the
    # system took the whole answer into its buffers, at the deadline for the
    # next request (1 s here); while all slots (8 here) are taken, one more
    # client gets a 503 rather than a reset.
    archive = pathlib.Path(os.environ["SERVE_ARCHIVE"]).with_name("mount-test.dat")  # 1 MiB files
    with serving_archive(archive, "--write-deadline", "1", "--header-deadline", "1",
                         "--max-clients", "8") as server:
        address = urllib.parse.urlparse(server)
        stalled = []
        for _ in range(8):
            connection = socket.socket()
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            connection.connect((address.hostname, address.port))
            connection.sendall(b"GET /api/entries/06000001/content HTTP/1.1\r\n"
                               b"Host: 127.0.0.1\r\n\r\n")
            stalled.append(connection)
        # Once the server has taken all eight, one more is refused with a 503.
        assert wait_for(lambda: ask_info(address).startswith(b"HTTP/1.1 503 "))
        # Past both deadlines the stalled clients are cut off: each sees its
        # connection closed, and the server answers again.
        for connection in stalled:
            connection.settimeout(10)
            with contextlib.suppress(ConnectionResetError):
                while connection.recv(65536):
                    pass
        status, _, _ = request(server, "/api/info")
        assert status == 200
        for connection in stalled:
            connection.close()


def ask_info(address: urllib.parse.ParseResult) -> bytes:
    """The first bytes of the answer to one GET /api/info on a connection of its own."""
    with socket.create_connection((address.hostname, address.port), timeout=5) as connection:
        connection.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        return connection.recv(4096)


def wait_for(condition: Callable[[], bool], seconds: float = 10) -> bool:
    """Whether `condition` comes true within `seconds`, asked again as soon as it is not."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
    return True


def test_stopping_while_clients_are_mid_answer_exits_cleanly() -> None:
    # Sessions still waiting in the server's event loop when it stops are
    # destroyed with it: nothing they use may be gone before them (run under
    # AddressSanitizer by `make asan`).
    archive = pathlib.Path(os.environ["SERVE_ARCHIVE"]).with_name("mount-test.dat")  # 1 MiB files
    process = subprocess.Popen([os.environ["BRACKWATER_TOOL"], "serve", str(archive)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None
    match = re.search(r"(http://[^/]+)/", process.stdout.readline())
    assert match
    address = urllib.parse.urlparse(match.group(1))
    busy = []
    try:
        for n in range(8):
            connection = socket.socket()
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            connection.connect((address.hostname, address.port))
            # Half of them mid-answer, half mid-request.
            connection.sendall(b"GET /api/entries/06000001/content HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               + (b"\r\n" if n % 2 == 0 else b""))
            busy.append(connection)
        assert busy[0].recv(16).startswith(b"HTTP/1.1 200")  # the server is at work on them
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=10) == 0, process.stderr.read() if process.stderr else ""
    finally:
        for connection in busy:
            connection.close()
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.mark.parametrize("accepted, gzipped", [
    ("gzip", True), ("gzip;q=0.8, br", True), ("GZIP", True), ("*", True), ("br, *;q=0.5", True),
    ("gzip; q=0", False), ("gzip;q=0.0", False), ("gzip;q=0.000", False), ("nogzip", False),
    ("*;q=0", False), ("gzip;q=0, *", False), ("", False),
])
def test_accept_encoding_is_parsed(server: str, accepted: str, gzipped: bool) -> None:
    address = urllib.parse.urlparse(server)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    connection.putrequest("GET", "/app.js", skip_accept_encoding=True)
    connection.putheader("Accept-Encoding", accepted)
    connection.endheaders()
    response = connection.getresponse()
    response.read()
    assert (response.getheader("Content-Encoding") == "gzip") == gzipped


@pytest.mark.skipif(os.environ.get("BRACKWATER_SANITIZED") == "1",
                    reason="UBSan's type checks need descriptors of their own, which this test "
                           "takes away (they then report every new type as invalid)")
def test_out_of_descriptors_the_server_waits_instead_of_spinning() -> None:
    # With 64 descriptors and 100 clients connected, accepting fails with
    # EMFILE until one is freed: the server must back off, not spin (it took
    # 142% of a core). Measured in CPU time the server uses, not in wall time.
    import resource

    def few_descriptors() -> None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    process = subprocess.Popen([os.environ["BRACKWATER_TOOL"], "serve",
                                os.environ["SERVE_ARCHIVE"]], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, preexec_fn=few_descriptors)
    clients = []
    try:
        assert process.stdout is not None
        match = re.search(r"http://[^:]+:(\d+)/", process.stdout.readline())
        assert match
        port = int(match.group(1))
        clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]

        def cpu_seconds() -> float:
            fields = pathlib.Path(f"/proc/{process.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before = cpu_seconds()
        time.sleep(2)
        assert cpu_seconds() - before < 0.5
        for client in clients:
            client.close()
        clients = []
        status, _, _ = request(f"http://127.0.0.1:{port}", "/api/info")
        assert status == 200
    finally:
        for client in clients:
            client.close()
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10)


@pytest.mark.parametrize("name, request_bytes, status", [
    ("Content-Length and Transfer-Encoding",
     b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n", 400),
    ("two Content-Lengths",
     b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: 1\r\n\r\n",
     400),
    ("a bare LF", b"GET /api/info HTTP/1.1\nHost: 127.0.0.1\n\n", 400),
    ("a bare CR", b"GET /api/info HTTP/1.1\rHost: 127.0.0.1\r\n\r\n", 400),
    ("a 17 KiB header", b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * (17 << 10)
     + b"\r\n\r\n", 431),
    ("10,000 headers", b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X: y\r\n" * 10000
     + b"\r\n", 431),
    ("a 20 KiB target", b"GET /" + b"a" * (20 << 10) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431),
    ("HTTP/2.0", b"GET /api/info HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505),
    ("the absolute form", b"GET http://127.0.0.1/api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Connection: close\r\n\r\n", 200),
])
def test_malformed_requests_get_a_status(server: str, name: str, request_bytes: bytes,
                                         status: int) -> None:
    got, body = raw(server, request_bytes)
    assert got == status, (name, body)
    if status != 200:
        assert "error" in json.loads(body), name


def test_a_cut_archive_is_served_with_salvage(tmp_path: pathlib.Path) -> None:
    # The serve archive without its last 2 KiB: a cut download.
    whole = pathlib.Path(os.environ["SERVE_ARCHIVE"]).read_bytes()
    cut = tmp_path / "cut.dat"
    cut.write_bytes(whole[:-2048])
    refused = subprocess.run([os.environ["BRACKWATER_TOOL"], "serve", str(cut), "--port", "0"],
                             capture_output=True, text=True, timeout=10)
    assert refused.returncode != 0 and "truncated" in refused.stderr
    with serving_archive(cut, "--salvage", "--port", "0") as address:
        info = get_json(address, "/api/info")
        assert isinstance(info, dict)
        blocks = get_json(address, "/api/blocks")
        assert isinstance(blocks, dict) and blocks["blocks"] > 0


def client_folder(tmp_path: pathlib.Path) -> pathlib.Path:
    """A client's folder: a cell archive, a portal archive, a .dat file that
    is no archive and a file that is not a .dat."""
    folder = tmp_path / "client"
    folder.mkdir()
    (folder / "cell_1.dat").write_bytes(pathlib.Path(os.environ["CELL_ARCHIVE"]).read_bytes())
    (folder / "portal.dat").write_bytes(pathlib.Path(os.environ["SERVE_ARCHIVE"]).read_bytes())
    (folder / "notes.dat").write_bytes(b"not an archive")
    (folder / "readme.txt").write_bytes(b"text")
    return folder


def test_a_clients_folder_is_served_an_archive_a_page(tmp_path: pathlib.Path) -> None:
    folder = client_folder(tmp_path)
    tool = os.environ["BRACKWATER_TOOL"]

    def listed(archive: pathlib.Path) -> list[str]:
        done = subprocess.run([tool, "ls", str(archive), "--json"], capture_output=True,
                              check=True, timeout=10)
        return [e["id"] for e in json.loads(done.stdout)["entries"]]

    with serving_archive(folder, "--port", "0") as address:
        archives = get_json(address, "/api/archives")
        assert archives == {"archives": [
            {"index": 0, "name": "cell_1.dat", "kind": "LowWord", "entries": 6},
            {"index": 1, "name": "portal.dat", "kind": "Portal", "entries": 5}]}
        for index, name in enumerate(["cell_1.dat", "portal.dat"]):
            rows = get_json(address, f"/api/archives/{index}/entries")
            assert isinstance(rows, dict)
            assert [e["id"] for e in rows["entries"]] == listed(folder / name)
        # Each archive's answers are its own; a path without a place is the first's.
        status, _, body = request(address, "/api/archives/1/entries/06000001/content")
        assert status == 200 and body == b"hello"
        assert request(address, "/api/archives/0/entries/06000001/content")[0] == 404
        info = get_json(address, "/api/info")
        assert isinstance(info, dict) and info["kind"] == "LowWord"
        for place in ("2", "x", "-1", "01x"):
            status, _, body = request(address, f"/api/archives/{place}/info")
            assert status == 404 and b"no archive" in body, place
    # Archives named one after another are served in that order.
    with serving_archive(folder / "portal.dat", "--port", "0") as alone:
        archives = get_json(alone, "/api/archives")
        assert isinstance(archives, dict) and [a["name"] for a in archives["archives"]] == [
            "portal.dat"]


@pytest.mark.parametrize("files, status, error", [
    ({}, 1, "no archive (a .dat file) in the folder"),
    ({"notes.dat": b"not an archive"}, 1, "none of the archives found opens"),
])
def test_a_folder_without_archives_is_refused(tmp_path: pathlib.Path, files: dict[str, bytes],
                                              status: int, error: str) -> None:
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    done = subprocess.run([os.environ["BRACKWATER_TOOL"], "serve", str(tmp_path), "--port", "0"],
                          capture_output=True, text=True, timeout=10)
    assert done.returncode == status and error in done.stderr, done.stderr
