"""brackwater-dat mount: the archive as a read-only folder, compared with what
cat and did-mapper --json give. Needs /dev/fuse; CI checks it is there."""

from __future__ import annotations

import concurrent.futures
import contextlib
import errno
import os
import pathlib
import select
import signal
import subprocess
import time
from collections.abc import Iterator

import pytest

TOOL = os.environ.get("BRACKWATER_TOOL", "")
ARCHIVE = os.environ.get("MOUNT_ARCHIVE", "")  # the archive browser's test archive
LARGE = os.environ.get("LARGE_ARCHIVE", "")  # files of 600 KiB to 1 MiB


def tool(*arguments: str) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([TOOL, *arguments], capture_output=True, timeout=60)


def is_mounted(point: pathlib.Path) -> bool:
    return str(point) in pathlib.Path("/proc/mounts").read_text()


@contextlib.contextmanager
def mount(archive: str | list[str], tmp_path: pathlib.Path,
          *options: str) -> Iterator[pathlib.Path]:
    """`archive` (or several) mounted on a fresh folder under `tmp_path`,
    unmounted afterwards."""
    point = tmp_path / "mnt"
    point.mkdir()
    done = tool("mount", *([archive] if isinstance(archive, str) else archive), str(point),
                *options)
    assert done.returncode == 0, done.stderr
    try:
        yield point
    finally:
        subprocess.run(["fusermount3", "-u", str(point)], check=True)


@pytest.fixture
def mounted(tmp_path: pathlib.Path) -> Iterator[pathlib.Path]:
    with mount(ARCHIVE, tmp_path) as point:
        yield point


def test_every_file_is_what_cat_gives(mounted: pathlib.Path) -> None:
    listed = tool("ls", ARCHIVE).stdout.decode().splitlines()
    assert sorted(p.name for p in mounted.iterdir()) == ["DidMapper", "Prefix06", "Prefix0A"]
    for line in listed:
        id_, type_ = line.split()[:2]
        path = mounted / type_ / id_
        cat = tool("cat", ARCHIVE, id_)
        if cat.returncode != 0:  # the damaged entry: listed, refused on reading
            with pytest.raises(OSError) as refused:
                path.read_bytes()
            assert refused.value.errno == errno.EIO
            continue
        assert path.read_bytes() == cat.stdout
        entry = path.stat()
        assert entry.st_size == len(cat.stdout)
        if type_ == "DidMapper":
            shown = (mounted / type_ / f"{id_}.json").read_bytes()
            assert shown == tool("did-mapper", ARCHIVE, id_, "--json").stdout
    stamped = tool("ls", ARCHIVE, "--json").stdout.decode()
    assert f'"timestamp": {(mounted / "Prefix06" / "06000001").stat().st_mtime:.0f}' in stamped
    # Folders carry the archive file's time.
    archive_time = int(os.stat(ARCHIVE).st_mtime)
    assert int(mounted.stat().st_mtime) == int((mounted / "Prefix06").stat().st_mtime) == archive_time


def test_writes_are_refused_and_readers_run_in_parallel(mounted: pathlib.Path) -> None:
    for change in (lambda: (mounted / "Prefix06" / "new").write_bytes(b"x"),
                   lambda: (mounted / "Prefix06" / "06000001").write_bytes(b"x"),
                   lambda: (mounted / "Prefix06" / "06000001").unlink(),
                   lambda: (mounted / "extra").mkdir()):
        with pytest.raises(OSError) as refused:
            change()
        assert refused.value.errno == errno.EROFS
    files = [p for p in mounted.rglob("*") if p.name != "0A000002" and p.is_file()]
    expected = {p: p.read_bytes() for p in files}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for _ in range(3):
            got = list(pool.map(lambda p: (p, p.read_bytes()), files * 4))
            assert all(expected[p] == data for p, data in got)


def test_large_files_read_in_pieces_out_of_order_and_in_parallel(tmp_path: pathlib.Path) -> None:
    with mount(LARGE, tmp_path) as point:
        files = {id_: tool("cat", LARGE, id_).stdout for id_ in ("06000001", "06000002")}
        assert [len(data) for data in files.values()] == [1 << 20, 600 << 10]

        def second_half_first(id_: str) -> tuple[str, bytes]:
            half = len(files[id_]) // 2
            with open(point / "Prefix06" / id_, "rb") as file:
                file.seek(half)
                tail = file.read()
                file.seek(0)
                return id_, file.read(half) + tail

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for id_, data in pool.map(second_half_first, list(files) * 4):
                assert data == files[id_]
        with pytest.raises(OSError) as refused:
            (point / "Prefix06" / "06000003").read_bytes()
        assert refused.value.errno == errno.EIO


def test_a_large_stored_file_reads_at_its_start_middle_and_end(tmp_path: pathlib.Path) -> None:
    whole = tool("cat", LARGE, "06000005").stdout
    assert len(whole) == 3 << 20
    # Pieces across block edges and at the very end, and one past it.
    pieces = [(0, 100), (1020 * 1000 - 7, 70_000), (len(whole) // 2, 1 << 20),
              (len(whole) - 3, 3), (len(whole) - 5000, 10_000), (len(whole) + 10, 5)]
    with mount(LARGE, tmp_path) as point, open(point / "Prefix06" / "06000005", "rb") as file:
        assert os.fstat(file.fileno()).st_size == len(whole)
        for offset, size in pieces:
            assert os.pread(file.fileno(), size, offset) == whole[offset:offset + size], offset


def test_lenient_serves_what_cat_lenient_gives(tmp_path: pathlib.Path) -> None:
    with mount(ARCHIVE, tmp_path, "--lenient") as point:
        lenient = tool("cat", ARCHIVE, "0A000002", "--lenient").stdout
        assert (point / "Prefix0A" / "0A000002").read_bytes() == lenient
        assert (point / "Prefix0A" / "0A000002").stat().st_size == len(lenient)


def test_foreground_ends_on_sigterm_and_leaves_no_mount(tmp_path: pathlib.Path) -> None:
    point = tmp_path / "mnt"
    point.mkdir()
    process = subprocess.Popen([TOOL, "mount", "-f", ARCHIVE, str(point)], stdout=subprocess.PIPE,
                               text=True)
    assert process.stdout is not None
    # The line comes once the folder is mounted.
    assert process.stdout.readline() == \
        f"Mounted {ARCHIVE} on {point} (Ctrl-C or fusermount3 -u unmounts)\n"
    assert is_mounted(point)
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0
    assert not is_mounted(point)


@pytest.mark.parametrize("make, why", [
    (lambda p: None, "does not exist"),
    (lambda p: p.write_text("x"), "is not a folder"),
    (lambda p: (p.mkdir(), (p / "f").write_text("x")), "is not empty"),
])
def test_bad_mount_points(make: object, why: str, tmp_path: pathlib.Path) -> None:
    point = tmp_path / "mnt"
    make(point)  # type: ignore[operator]
    done = tool("mount", ARCHIVE, str(point))
    assert done.returncode == 1
    assert done.stderr.decode() == f"brackwater-dat: cannot mount on {point}: it {why}\n"


VERDICTS = os.environ.get("VERDICT_ARCHIVE", "")

# Each kind of damage in the verdict archive, and how it must show: the file
# of an entry whose bytes or blocks are damaged, and the ID.json of a DID mapper record
# damaged at either level, fail with EIO however they are reached; the rest
# read as cat and did-mapper --json give them.
def mount_verdicts() -> list[tuple[str, bool]]:
    import json
    damaged = {d["id"]: d["level"] for d in json.loads(tool("check", "--json", VERDICTS).stdout)[
        "damaged"]}
    out = []
    for line in tool("ls", VERDICTS).stdout.decode().splitlines():
        id_, type_ = line.split()[:2]
        out.append((f"{type_}/{id_}", damaged.get(id_) not in ("bytes", "blocks")))
        if type_ == "DidMapper":
            out.append((f"{type_}/{id_}.json", id_ not in damaged))
    return out


def read_by_mmap(path: pathlib.Path) -> bytes:
    import mmap
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        if size == 0:
            return b""
        with mmap.mmap(file.fileno(), size, prot=mmap.PROT_READ) as mapped:
            return bytes(mapped)


def read_after_stat(path: pathlib.Path) -> bytes:
    size = path.stat().st_size
    with open(path, "rb") as file:
        return file.read(size)


@pytest.mark.parametrize("how", [pathlib.Path.read_bytes, read_after_stat, read_by_mmap],
                         ids=["cat", "stat then read", "mmap"])
def test_no_damaged_entry_reads_as_a_success(how: object, tmp_path: pathlib.Path) -> None:
    with mount(VERDICTS, tmp_path) as point:
        for name, sound in mount_verdicts():
            path = point / name
            id_ = name.split("/")[1].removesuffix(".json")
            if sound:
                expected = (tool("did-mapper", VERDICTS, id_, "--json") if name.endswith(".json")
                            else tool("cat", VERDICTS, id_)).stdout
                assert how(path) == expected, name  # type: ignore[operator]
            else:
                with pytest.raises(OSError) as refused:
                    how(path)  # type: ignore[operator]
                assert refused.value.errno == errno.EIO, name
        # Still listed: a damaged file is there, only unreadable.
        assert "0A000001" in os.listdir(point / "Prefix0A")


def test_a_stderr_nobody_reads_never_holds_up_a_read(tmp_path: pathlib.Path) -> None:
    # Standard error is a pipe that is never read: once it is full, damage is
    # still answered with EIO, at once, and each damaged file is named once.
    point = tmp_path / "mnt"
    point.mkdir()
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    while True:  # fill the pipe before the mount writes to it
        try:
            os.write(write_end, b"x" * 65536)
        except BlockingIOError:
            break
    os.set_blocking(write_end, True)
    process = subprocess.Popen([TOOL, "mount", "-f", VERDICTS, str(point)], stderr=write_end,
                               stdout=subprocess.PIPE)
    os.close(write_end)
    try:
        assert process.stdout is not None
        assert process.stdout.readline().startswith(b"Mounted ")  # once mounted
        assert is_mounted(point)
        reader = subprocess.run(
            ["sh", "-c", f"for i in 1 2 3; do cat {point}/*/* >/dev/null 2>&1; done; echo done"],
            capture_output=True, timeout=20)
        assert reader.stdout == b"done\n"
        # Drained now, the pipe takes the lines the mount held back: read
        # until every unreadable file is named.
        unreadable = sum(1 for _, sound in mount_verdicts() if not sound)
        logged = b""

        def named() -> list[bytes]:
            return [line.split(b"brackwater-dat: ")[1] for line in logged.splitlines()
                    if b"brackwater-dat: " in line]

        deadline = time.monotonic() + 10
        while len(named()) < unreadable and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                logged += os.read(read_end, 64 << 20)
        damaged = named()
        assert len(damaged) == len(set(damaged)) == unreadable, damaged
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        os.close(read_end)


@pytest.mark.parametrize("name", ["x,allow_other", "a,b.dat", "back\\slash,rw"])
def test_no_character_of_the_archive_name_becomes_a_mount_option(name: str,
                                                                 tmp_path: pathlib.Path) -> None:
    archive = tmp_path / name
    archive.write_bytes(pathlib.Path(ARCHIVE).read_bytes())
    with mount(str(archive), tmp_path) as point:
        line = next(line for line in pathlib.Path("/proc/mounts").read_text().splitlines()
                    if line.split()[1] == str(point))
        options = line.split()[3].split(",")
        assert "allow_other" not in options and "rw" not in options and "ro" in options
        assert sorted(p.name for p in point.iterdir()) == ["DidMapper", "Prefix06", "Prefix0A"]


def test_a_clients_folder_is_a_folder_an_archive(tmp_path: pathlib.Path) -> None:
    cell = os.environ["CELL_ARCHIVE"]
    client = tmp_path / "client"
    client.mkdir()
    (client / "portal.dat").write_bytes(pathlib.Path(ARCHIVE).read_bytes())
    (client / "cell_1.dat").write_bytes(pathlib.Path(cell).read_bytes())
    (client / "notes.dat").write_bytes(b"not an archive")  # left out, with a warning
    # The folder, then one of its archives named again: a second folder of its own.
    with mount([str(client), str(client / "portal.dat")], tmp_path) as point:
        assert sorted(p.name for p in point.iterdir()) == ["cell_1.dat", "portal.dat",
                                                          "portal.dat-2"]
        assert sorted(p.name for p in (point / "cell_1.dat").iterdir()) == [
            "LowWordFFFE", "LowWordFFFF", "LowWordRange"]
        inodes = set()
        for name, archive in [("cell_1.dat", client / "cell_1.dat"),
                              ("portal.dat", client / "portal.dat"),
                              ("portal.dat-2", client / "portal.dat")]:
            for line in tool("ls", str(archive)).stdout.decode().splitlines():
                id_, type_ = line.split()[:2]
                path = point / name / type_ / id_
                inodes.add(path.stat().st_ino if id_ != "0A000002" else ("damaged", name))
                cat = tool("cat", str(archive), id_)
                if cat.returncode == 0:
                    assert path.read_bytes() == cat.stdout, path
        assert len(inodes) == 6 + 5 + 5  # no two files share an inode
        with pytest.raises(OSError) as refused:
            (point / "portal.dat" / "Prefix0A" / "0A000002").read_bytes()
        assert refused.value.errno == errno.EIO
