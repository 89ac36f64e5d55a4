"""What Python users expect of a library: TypeError for wrong types, OSError
subclasses for paths, records and exceptions that survive pickle and copy, and
read_many that reports each failure in its place."""

from __future__ import annotations

import copy
import errno
import json
import os
import pathlib
import pickle
import shutil
from collections.abc import Callable
from typing import Any

import pytest

import brackwater_dat
from conftest import DAMAGED_AT, DAMAGED_ID

BAD_CALLS: list[tuple[str, Callable[[brackwater_dat.Archive, pathlib.Path], object],
                      type[Exception], str]] = [
    ("entries of an int", lambda a, _: a.entries(5),  # type: ignore[arg-type]
     TypeError, "a file type is a FileType or its name, not int"),
    ("named of an int", lambda a, _: brackwater_dat.FileType.named(3),  # type: ignore[arg-type]
     TypeError, "a file type is a FileType or its name, not int"),
    ("an unknown type", lambda a, _: a.entries("bogus"), ValueError,
     "unknown file type 'bogus'; valid types: Unclassified, Prefix01,"),
    ("read of a str", lambda a, _: a.read("06000001"),  # type: ignore[arg-type]
     TypeError, "a file id is an int, not str"),
    ("read of True", lambda a, _: a.read(True), TypeError, "a file id is an int, not bool"),
    ("an id past 32 bits", lambda a, _: a.read(1 << 32), ValueError, "file id 4294967296 is outside"),
    ("strict=None", lambda a, _: a.read(DAMAGED_ID, strict=None),  # type: ignore[arg-type]
     TypeError, "strict must be a bool, not NoneType"),
    ("an unknown keyword", lambda a, _: a.read(DAMAGED_ID, bogus=1),  # type: ignore[call-arg]
     TypeError, "read(): incompatible function arguments"),
    ("read_into a bytes object", lambda a, _: a.read_into(DAMAGED_ID, b"x" * 100),  # type: ignore
     BufferError, "Object is not writable"),
    ("strict=0", lambda a, _: a.did_mapper(0x25000000, strict=0),  # type: ignore[arg-type]
     TypeError, "strict must be a bool, not int"),
    ("errors=ignore", lambda a, _: a.read_many([DAMAGED_ID], errors="ignore"),  # type: ignore
     ValueError, "errors must be 'raise' or 'return', not 'ignore'"),
    ("Archive()", lambda a, _: brackwater_dat.Archive(),  # type: ignore[call-arg]
     TypeError, "cannot create 'brackwater_dat._native.Archive' instances"),
    ("Archive.__new__", lambda a, _: brackwater_dat.Archive.__new__(brackwater_dat.Archive),
     TypeError, "is not safe"),
    ("open of an int", lambda a, _: brackwater_dat.open(7),  # type: ignore[arg-type]
     TypeError, "expected str, bytes or os.PathLike object, not int"),
    ("a path that is not UTF-8", lambda a, tmp: brackwater_dat.open(
        os.fsencode(tmp) + b"/\xff-missing.dat"), FileNotFoundError, "-missing.dat: No such file or directory"),
    ("a str with a surrogate escape", lambda a, tmp: brackwater_dat.open(
        str(tmp) + "/\udcff-missing.dat"), FileNotFoundError, "-missing.dat: No such file or directory"),
]


@pytest.mark.parametrize("name, call, exception, text", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_calls(name: str, call: Callable[[brackwater_dat.Archive, pathlib.Path], object],
                   exception: type[Exception], text: str, sample: pathlib.Path,
                   tmp_path: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        with pytest.raises(exception) as raised:
            call(archive, tmp_path)
    assert str(raised.value).startswith(text) or text in str(raised.value)


def test_a_closed_archive(sample: pathlib.Path) -> None:
    archive = brackwater_dat.open(sample)
    archive.close()
    for use in (lambda: archive.read(DAMAGED_ID), lambda: archive.read_into(DAMAGED_ID, bytearray(9)),
                archive.__enter__, lambda: len(archive)):
        with pytest.raises(ValueError, match="I/O operation on a closed archive"):
            use()


def test_repr_and_type_names(sample: pathlib.Path) -> None:
    archive = brackwater_dat.open(sample)
    assert repr(archive) == f"<brackwater_dat.Archive {str(sample)!r} (Portal, {len(archive)} entries)>"
    archive.close()
    assert repr(archive) == f"<brackwater_dat.Archive {str(sample)!r} (closed)>"
    assert brackwater_dat.FileType.DidMapper == brackwater_dat.FileType.named("did-mapper")
    assert repr(brackwater_dat.FileType.Prefix06) == "FileType.Prefix06"


def test_the_package_reads_as_a_mapping_of_int_ids(sample: pathlib.Path,
                                                    damaged: pathlib.Path) -> None:
    # The names a user meets, and none of the modules the package uses.
    assert dir(brackwater_dat) == sorted(brackwater_dat.__all__)
    assert not {"os", "contextlib", "Any", "Iterable"} & set(dir(brackwater_dat))
    with brackwater_dat.open(damaged) as archive:
        first = next(iter(archive))
        assert archive[first.id] == first and first.id in archive
        with pytest.raises(KeyError):
            archive[0x0600ABCD]
        with pytest.raises(brackwater_dat.NotFoundError):
            archive[0x0600ABCD]
        # Ids are ints everywhere, as on Entry.
        checked = archive.check()
        assert [d["id"] for d in checked["damaged"]] == [DAMAGED_ID]
        changed = brackwater_dat.diff(sample, archive)
        assert [(d["id"], d["change"]) for d in changed] == [(DAMAGED_ID, "damaged")]
        assert all(isinstance(d["new"]["bit_flags"], int) for d in changed)


def test_check_and_diff_results_are_objects_and_their_json_form(sample: pathlib.Path,
                                                                  damaged: pathlib.Path) -> None:
    # A check's result, its damaged entries and a diff's differences read as
    # attributes, and are still the dicts of the JSON form.
    with brackwater_dat.open(damaged) as archive:
        checked = archive.check()
    assert isinstance(checked, brackwater_dat.CheckResult) and isinstance(checked, dict)
    assert (checked.entries, checked.blocks, checked.directory) == (
        checked["entries"], checked["blocks"], checked["directory"])
    one = checked.damaged[0]
    assert isinstance(one, brackwater_dat.Damaged)
    assert (one.id, one.type, one.level, one.error) == (
        one["id"], one["type"], one["level"], one["error"])
    assert one.id == DAMAGED_ID and not checked.sound
    assert repr(checked) == f"CheckResult(entries={checked.entries}, damaged=1, sound=False)"
    assert repr(one).startswith(f"Damaged(id=0x{DAMAGED_ID:08X}, type={one.type!r}, level=")
    assert json.loads(json.dumps(checked)) == checked
    with brackwater_dat.open(sample) as archive:
        assert archive.check().sound
    changed = brackwater_dat.diff(sample, damaged)
    difference = changed[0]
    assert isinstance(difference, brackwater_dat.Difference)
    assert (difference.id, difference.change, difference.new, difference.new_damage) == (
        DAMAGED_ID, "damaged", difference["new"], difference["new_damage"])
    assert (difference.first_difference, difference.key_changes, difference.unchanged) == (
        None, [], False)
    assert repr(difference) == (
        f"Difference(id=0x{DAMAGED_ID:08X}, type={difference.type!r}, change='damaged')")


def test_path_errors_are_the_os_errors_open_raises(tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError) as missing:
        brackwater_dat.open(tmp_path / "gone.dat")
    error = missing.value
    assert isinstance(error, brackwater_dat.PathError)
    assert (error.errno, error.strerror, error.filename) == (
        errno.ENOENT, os.strerror(errno.ENOENT), str(tmp_path / "gone.dat"))
    with pytest.raises(IsADirectoryError) as directory:
        brackwater_dat.open(tmp_path)
    assert directory.value.errno == errno.EISDIR
    not_utf8 = os.fsencode(tmp_path) + b"/\xff.dat"
    shutil.copy(pathlib.Path(__file__).parent / "conftest.py", os.fsdecode(not_utf8))
    with pytest.raises(brackwater_dat.NotAnArchiveError):
        brackwater_dat.open(not_utf8)  # it exists, so it is opened (and is no archive)


def records_and_exceptions(sample: pathlib.Path, tmp_path: pathlib.Path) -> list[Any]:
    out: list[Any] = []
    with brackwater_dat.open(sample) as archive:
        entry = archive.entries("DidMapper")[0]
        out += [entry, archive.header, archive.did_mapper(entry.id), entry.type, archive.kind,
                brackwater_dat.Kind.Unrecognised]
        with pytest.raises(brackwater_dat.NotFoundError) as missing:
            archive.read(0x0600ABCD)
        out.append(missing.value)
    for path in (tmp_path / "gone.dat", tmp_path):
        with pytest.raises(brackwater_dat.PathError) as failed:
            brackwater_dat.open(path)
        out.append(failed.value)
    return out


@pytest.mark.parametrize("through", ["pickle", "pickle protocol 0", "pickle protocol 1",
                                     "copy", "deepcopy"])
def test_records_and_exceptions_survive_pickle_and_copy(through: str, sample: pathlib.Path,
                                                        tmp_path: pathlib.Path) -> None:
    def fields(thing: Any) -> Any:
        if isinstance(thing, BaseException):
            return (type(thing), str(thing), vars(thing), getattr(thing, "errno", None),
                    getattr(thing, "strerror", None), getattr(thing, "filename", None))
        if isinstance(thing, brackwater_dat.DidMapper):
            return (thing.id, thing.client_name_lead_byte, dict(thing.client_id_map),
                    dict(thing.client_name_map), dict(thing.server_name_map))
        if isinstance(thing, brackwater_dat.Header):
            return (thing.magic, thing.root_offset, thing.version_string, thing.version_minor)
        return thing

    for original in records_and_exceptions(sample, tmp_path):
        again = {"pickle": lambda x: pickle.loads(pickle.dumps(x)),
                 # The old protocols aborted the process on every record type.
                 "pickle protocol 0": lambda x: pickle.loads(pickle.dumps(x, protocol=0)),
                 "pickle protocol 1": lambda x: pickle.loads(pickle.dumps(x, protocol=1)),
                 "copy": copy.copy, "deepcopy": copy.deepcopy}[through](original)
        assert fields(again) == fields(original), repr(original)
        if isinstance(original, brackwater_dat.DidMapper):
            assert again == original  # a record equals its copy, as an Entry does


def test_did_mapper_records_compare_by_value(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        first, second = (e.id for e in archive.entries("DidMapper")[:2])
        assert archive.did_mapper(first) == archive.did_mapper(first)
        assert archive.did_mapper(first) != archive.did_mapper(second)
        assert archive.did_mapper(first) != first
        with pytest.raises(TypeError):
            hash(archive.did_mapper(first))


def test_records_are_read_only_and_decode_alike_each_time(sample: pathlib.Path) -> None:
    with brackwater_dat.open(sample) as archive:
        record = archive.did_mapper(archive.entries("DidMapper")[0].id)
        names = record.client_name_map
        assert len(names) > 0
        assert dict(names) == dict(archive.did_mapper(record.id).client_name_map)
        with pytest.raises(TypeError):
            record.client_name_map[1] = "x"  # type: ignore[index]
        with pytest.raises(AttributeError):
            archive.header.block_size = 5  # type: ignore[misc]
        assert repr(record).startswith(f"DidMapper(id=0x{record.id:08X}, client_id_map=<")
        assert brackwater_dat.FileType.named("DidMapper") in {brackwater_dat.FileType.named("did-mapper")}
        assert brackwater_dat.FileType.named("DidMapper") != "DidMapper"
        assert brackwater_dat.__version__.count(".") == 2


def test_read_many_returns_each_failure_in_its_place(sample: pathlib.Path,
                                                     tmp_path: pathlib.Path) -> None:
    damaged = tmp_path / "two-damaged.dat"
    shutil.copy(sample, damaged)
    with brackwater_dat.open(sample) as archive:
        ids = [e.id for e in archive.entries("Prefix01")][:6]
        second = next(e for e in archive.entries("Prefix01")[6:] if e.compressed)
    with open(damaged, "r+b") as f:
        f.seek(DAMAGED_AT)
        f.write(b"\xff" * 32)
        f.seek(second.offset + 4)  # the stream's declared size, past what it yields
        f.write(b"\xff\xff\xff\x7f")
    wanted = [DAMAGED_ID, *ids[1:3], second.id, 0x0600ABCD]
    with brackwater_dat.open(damaged) as archive:
        got = archive.read_many(wanted, errors="return")
        assert isinstance(got[0], brackwater_dat.DecompressionFailedError)
        assert got[0].file_id == DAMAGED_ID
        assert got[1:3] == [archive.read(i) for i in ids[1:3]]
        assert isinstance(got[3], brackwater_dat.DecompressionFailedError)
        assert isinstance(got[4], brackwater_dat.NotFoundError)
        with pytest.raises(brackwater_dat.DecompressionFailedError):
            archive.read_many(wanted)


def test_read_into_an_empty_file() -> None:
    # An empty entry (06000004 of the mount's archive) reads into any buffer,
    # an empty one included, and leaves it as it was.
    archive_path = pathlib.Path(os.environ["VERDICT_ARCHIVE"]).with_name("mount-test.dat")
    with brackwater_dat.open(archive_path) as archive:
        assert [e.size for e in archive.select(0x06000004)] == [0]
        assert archive.read(0x06000004) == b""
        for buffer in (bytearray(), bytearray(b"untouched")):
            before = bytes(buffer)
            assert archive.read_into(0x06000004, buffer) == 0
            assert bytes(buffer) == before


def test_no_call_reaches_freed_or_unmade_memory(sample: pathlib.Path) -> None:
    # An argument whose __index__ closes the archive: the handle stays whole
    # while the call runs, and the call then finds the archive closed.
    archive = brackwater_dat.open(sample)

    class Closing:
        def __index__(self) -> int:
            archive.close()
            return 0x25000000

    with pytest.raises(ValueError, match="closed archive"):
        Closing() in archive  # noqa: B015
    # __new__ gives a whole default record, or none at all.
    for cls in (brackwater_dat.DidMapper, brackwater_dat.Entry, brackwater_dat.Header):
        made = cls.__new__(cls)  # type: ignore[call-arg]
        repr(made)
        assert pickle.loads(pickle.dumps(made)) is not None
        assert copy.deepcopy(made) is not None
    assert dict(brackwater_dat.DidMapper.__new__(brackwater_dat.DidMapper).client_id_map) == {}
    assert brackwater_dat.Header.__new__(brackwater_dat.Header).version_string == bytes(
        len(brackwater_dat.Header.__new__(brackwater_dat.Header).version_string))
    with pytest.raises(TypeError):
        brackwater_dat.FileType.__new__(brackwater_dat.FileType)
    kind = brackwater_dat.Kind
    assert kind.__new__(kind) == kind.Portal and kind(3) == kind.Unrecognised
    # A pickle of a Kind made before still loads.
    assert pickle.loads(b"\x80\x02cbrackwater_dat._native\nKind\nq\x00)\x81q\x01K\x03b.") == (
        kind.Unrecognised)
