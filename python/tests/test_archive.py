"""The Python package against the C++ library, through the command-line tool."""

from __future__ import annotations

import json
import pathlib
import subprocess
import threading

import pytest

import brackwater_dat
from conftest import DAMAGED_ID


def tool_json(tool: str, *arguments: str) -> object:
    return json.loads(subprocess.run([tool, *arguments], check=True, capture_output=True).stdout)


def test_entries_and_bytes_are_what_the_tool_gives(sample: pathlib.Path, tool: str) -> None:
    listing = tool_json(tool, "ls", str(sample), "--json")
    assert isinstance(listing, dict)
    listed = listing["entries"]
    with brackwater_dat.open(sample) as archive:
        entries = archive.entries()
        assert len(archive) == len(entries) == len(listed)
        assert [e.id for e in archive] == [e.id for e in entries]
        for entry, row in zip(entries, listed):
            assert (f"{entry.id:08X}", entry.type.name, entry.size, entry.compressed,
                    f"{entry.offset:08X}", entry.timestamp, entry.version) == (
                row["id"], row["type"], row["size"], row["compressed"], row["offset"],
                row["timestamp"], row["version"])
        assert archive.header.magic == 0x5442 and archive.kind == brackwater_dat.Kind.Portal
        for entry in entries[::400] + archive.entries(brackwater_dat.FileType.named("DidMapper")):
            cat = subprocess.run([tool, "cat", str(sample), f"{entry.id:08X}"], check=True,
                                 capture_output=True).stdout
            assert archive.read(entry.id) == cat
            assert entry.id in archive


def test_did_mapper_tables_are_what_the_tool_gives(sample: pathlib.Path, tool: str) -> None:
    with brackwater_dat.open(sample) as archive:
        ids = [e.id for e in archive.entries("DidMapper")]
        assert len(ids) == 36
        for record_id in ids[:4]:
            shown = tool_json(tool, "did-mapper", str(sample), f"{record_id:08X}", "--json")
            assert isinstance(shown, dict)
            record = archive.did_mapper(record_id)
            assert record.id == record_id
            assert record.client_id_lead_byte == shown["lead_bytes"]["client_id"]
            for table in ("client_id_map", "client_name_map", "server_id_map", "server_name_map"):
                expected = {int(k, 16): (int(v, 16) if table.endswith("id_map") else v)
                            for k, v in shown[table].items()}
                assert getattr(record, table) == expected, table


@pytest.mark.parametrize("case", [
    "missing id", "damaged stream", "missing file", "a directory", "not an archive",
    "a device", "a header of zeros",
])
def test_bad_inputs_raise_the_right_exception(case: str, sample: pathlib.Path,
                                              damaged: pathlib.Path, not_an_archive: pathlib.Path,
                                              tmp_path: pathlib.Path) -> None:
    expected: dict[str, tuple[type[Exception], str]] = {
        "missing id": (brackwater_dat.NotFoundError,
                       "File ID 0600ABCD not found in provider"),
        "damaged stream": (brackwater_dat.DecompressionFailedError,
                           "Failed to recover compressed file 01000000"),
        "missing file": (brackwater_dat.PathError,
                         f"{tmp_path / 'gone.dat'}: No such file or directory"),
        "a directory": (brackwater_dat.PathError, f"{tmp_path}: is a directory"),
        "not an archive": (brackwater_dat.NotAnArchiveError,
                           f"{not_an_archive}: not a DAT archive (magic 0x656D6F73"),
        # The reader opens these as empty archives; the package refuses them.
        "a device": (brackwater_dat.NotAnArchiveError,
                     "/dev/zero: not a DAT archive (not a regular file)"),
        "a header of zeros": (brackwater_dat.NotAnArchiveError,
                              f"{tmp_path / 'zeros.dat'}: not a DAT archive (its header is all zeros)"),
    }
    (tmp_path / "zeros.dat").write_bytes(bytes(4096))
    exception, text = expected[case]
    with pytest.raises(exception) as raised:
        if case == "missing id":
            brackwater_dat.open(sample).read(0x0600ABCD)
        elif case == "damaged stream":
            brackwater_dat.open(damaged).read(DAMAGED_ID)
        elif case == "missing file":
            brackwater_dat.open(tmp_path / "gone.dat")
        elif case == "a directory":
            brackwater_dat.open(tmp_path)
        elif case == "a device":
            brackwater_dat.open("/dev/zero")
        elif case == "a header of zeros":
            brackwater_dat.open(tmp_path / "zeros.dat")
        else:
            brackwater_dat.open(not_an_archive)
    assert str(raised.value).startswith(text)
    error = raised.value
    assert isinstance(error, brackwater_dat.DatError)
    if case == "missing id":
        assert isinstance(error, KeyError) and error.kind == "NotFound"
        assert error.file_id == 0x0600ABCD
    if case == "missing file":
        assert isinstance(error, OSError) and error.errno == 2
        assert error.filename == str(tmp_path / "gone.dat")
    if case == "a directory":
        assert isinstance(error, OSError) and error.errno == 21


def test_the_lenient_read_and_the_stored_bytes(sample: pathlib.Path,
                                               damaged: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        whole = archive.read(DAMAGED_ID)
    with brackwater_dat.open(damaged) as archive:
        short = archive.read(DAMAGED_ID, strict=False)
        assert 0 < len(short) < len(whole)
        stored = archive.read_stored(DAMAGED_ID)
        assert brackwater_dat.decompress_lrs(stored) == short
        # The stream still declares the whole size; the strict read says both.
        assert int.from_bytes(stored[:4], "little") == len(whole)
        with pytest.raises(brackwater_dat.DecompressionFailedError) as refused:
            archive.read(DAMAGED_ID)
        assert f"(declared {len(whole)} bytes, produced {len(short)})" in str(refused.value)


def test_scan_gives_every_entry_once_in_file_order_with_what_read_gives(
        sample: pathlib.Path, damaged: pathlib.Path) -> None:
    """Thousands of entries: the scan's batches meet end to end."""
    for path in (sample, damaged):
        with brackwater_dat.open(path) as archive:
            for strict in (True, False):
                scanned = list(archive.scan(strict=strict))
                assert sorted(e.id for e, _ in scanned) == [e.id for e in archive]
                assert [(e.offset, e.id) for e, _ in scanned] == \
                    sorted((e.offset, e.id) for e in archive)
                refused = [e.id for e, got in scanned if isinstance(got, Exception)]
                assert refused == ([DAMAGED_ID] if strict and path == damaged else [])
                for entry, got in scanned:
                    if isinstance(got, Exception):
                        assert strict and path == damaged and entry.id == DAMAGED_ID
                        with pytest.raises(type(got)):
                            archive.read(entry.id)
                    else:
                        assert got == archive.read(entry.id, strict=strict)


def test_read_into_fills_a_buffer_and_refuses_one_too_small(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        expected = archive.read(DAMAGED_ID)
        target = bytearray(len(expected) + 8)
        assert archive.read_into(DAMAGED_ID, target) == len(expected)
        assert target[:len(expected)] == expected
        backing = bytearray(b"\xaa" * (len(expected) + 16))
        with pytest.raises(ValueError):
            archive.read_into(DAMAGED_ID, memoryview(backing)[:len(expected) - 1])
        assert backing == bytearray(b"\xaa" * (len(expected) + 16))


def test_threads_read_one_archive_in_parallel(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        ids = [e.id for e in archive]
        expected = {i: archive.read(i) for i in ids}
        agree: list[bool] = []

        def check_all(order: list[int]) -> None:
            agree.append(all(archive.read(i) == expected[i] for i in order))

        orders = [ids, ids[::-1], ids[1::2] + ids[::2], sorted(ids, key=lambda i: i % 7)]
        threads = [threading.Thread(target=check_all, args=(order,)) for order in orders]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert agree == [True] * 4
        assert archive.read_many(ids[:300]) == [expected[i] for i in ids[:300]]



def test_threads_sharing_one_scan_iterator_take_each_entry_once(sample: pathlib.Path) -> None:
    """Four threads stepping one scan(): every entry exactly once, and a thread
    that steps it while another is reading a batch gets a clean ValueError."""
    with brackwater_dat.open(sample) as archive:
        expected = sorted(e.id for e in archive)
        for _ in range(5):
            iterator = archive.scan()
            seen: list[int] = []
            errors: list[BaseException] = []

            def work() -> None:
                try:
                    for entry, _ in iterator:
                        seen.append(entry.id)
                except BaseException as error:  # noqa: BLE001 - every kind is a finding
                    errors.append(error)

            threads = [threading.Thread(target=work) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert sorted(seen) == expected
            assert all(isinstance(e, ValueError) and "already executing" in str(e)
                       for e in errors), errors


def test_close_ends_a_running_scan_and_check_at_their_next_batch(sample: pathlib.Path) -> None:
    archive = brackwater_dat.open(sample)
    iterator = archive.scan()
    next(iterator)
    archive.close()
    after = 0
    with pytest.raises(ValueError, match="closed archive"):
        for _ in iterator:
            after += 1
    assert after < 256  # the rest of the batch in hand, nothing read after the close
    with pytest.raises(ValueError, match="closed archive"):
        archive.check()


def large_stored_archive(path: pathlib.Path, damage: str) -> None:
    """One stored 2 MiB file in 1 KiB blocks, one after another, and a second
    entry: a small file, or (`damage` "shared") one that starts in the large
    file's chain; with "cut", the large chain's 1,000th block points past the
    end of the file."""
    import struct
    block, room, size = 1024, 1020, 2 << 20
    blocks = -(-size // room)
    first = block
    node_at = first + (blocks + 1) * block
    image = bytearray(node_at + 2 * block)
    for k in range(blocks):
        at = first + k * block
        struct.pack_into("<I", image, at, at + block if k + 1 < blocks else 0)
        image[at + 4:at + block] = bytes([(k * 7) & 0xFF]) * room
    if damage == "cut":
        struct.pack_into("<I", image, first + 999 * block, 0x7FFFFC00)
    small_at = first + blocks * block
    image[small_at + 4:small_at + 14] = b"small file"
    second = (first + 500 * block, 2 * room) if damage == "shared" else (small_at, 10)
    node = bytearray(1716)
    struct.pack_into("<I", node, 248, 2)
    struct.pack_into("<6I", node, 252, 0, 0x06000001, first, size, 1600000000, 1)
    struct.pack_into("<6I", node, 276, 0, 0x06000002, *second, 1600000000, 1)
    struct.pack_into("<I", image, node_at, node_at + block)
    image[node_at + 4:node_at + block] = node[:room]
    image[node_at + block + 4:node_at + block + 4 + 696] = node[room:]
    image[320:400] = struct.pack("<15I", 0x5442, block, len(image), 1, 0, 0, 0, 0, node_at,
                                 0, 0, 0, 0, 0, 0) + bytes(20)
    path.write_bytes(image)


@pytest.mark.parametrize("damage", ["none", "cut", "shared"])
def test_a_large_stored_file_reads_as_cat_gives_it(damage: str, tmp_path: pathlib.Path,
                                                   tool: str) -> None:
    # Read straight into its bytes object: the verdict and the bytes are cat's.
    path = tmp_path / "large.dat"
    large_stored_archive(path, damage)
    cat = subprocess.run([tool, "cat", str(path), "06000001"], capture_output=True)
    with brackwater_dat.open(path) as archive:
        if cat.returncode == 0:
            assert damage == "none"
            assert archive.read(0x06000001) == cat.stdout
            assert archive.read(0x06000002) == b"small file"
        else:
            assert damage != "none"
            with pytest.raises(brackwater_dat.DatError) as raised:
                archive.read(0x06000001)
            # The tool's line names the file too.
            assert cat.stderr.decode().startswith(f"brackwater-dat: {raised.value}")


def test_raw_texts_are_the_stored_bytes_of_the_decoded_names(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        record = archive.did_mapper(0x25000001)
        raw = archive.did_mapper_raw_texts(0x25000001)
        assert list(raw["client_name_map"]) == sorted(record.client_name_map)
        for key, text in record.client_name_map.items():
            assert raw["client_name_map"][key] == text.encode("cp1252")  # the sample's encoding
        assert any(stored != text.encode() for stored, text in
                   zip(raw["server_name_map"].values(),
                       (record.server_name_map[k] for k in raw["server_name_map"])))
