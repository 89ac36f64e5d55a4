"""The archive browser's JSON API, each endpoint once, and requests it refuses."""

from __future__ import annotations

import http.client
import json
import urllib.parse

import pytest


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


@pytest.mark.parametrize("path, method, host, status, error", [
    ("/api/entries/xyz", "GET", None, 400, "'xyz' is not a file id"),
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
    assert headers["Content-Security-Policy"] == "default-src 'self'"
