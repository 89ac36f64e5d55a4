"""brackwater-dat repair and patch as a person runs them: a repaired copy of a
damaged archive lists what it left out and checks sound; patch puts an extract
folder back so that every entry reads as before; an existing destination is
refused without --force; and Ctrl-C leaves nothing under the final name."""

from __future__ import annotations

import os
import pathlib
import signal
import subprocess
import time

TOOL = os.environ.get("BRACKWATER_TOOL", "")
SAMPLE = os.environ.get("BRACKWATER_SAMPLE", "")
VERDICT = os.environ.get("VERDICT_ARCHIVE", "")


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def extracted(archive: pathlib.Path | str, out: pathlib.Path) -> dict[str, bytes]:
    done = run("extract", str(archive), "-o", str(out))
    assert done.returncode in (0, 1), done.stderr
    return {p.name: p.read_bytes() for p in out.iterdir()}


def test_repair_leaves_out_what_check_lists_and_the_copy_checks_sound(tmp_path: pathlib.Path) -> None:
    copy = tmp_path / "repaired.dat"
    done = run("repair", VERDICT, "-o", str(copy))
    assert done.returncode == 1, done.stderr
    check = run("check", VERDICT)
    listed = [line for line in check.stdout.splitlines() if line[:8].isalnum() and " " in line[:9]]
    left_out = done.stdout.splitlines()[:-1]
    assert left_out == listed
    assert done.stdout.splitlines()[-1].endswith(f"left out {len(listed)} damaged")
    assert run("check", "-q", str(copy)).returncode == 0
    # diff names exactly the entries left out, as removed.
    diff = run("diff", VERDICT, str(copy))
    removed = [line.split()[1] for line in diff.stdout.splitlines() if line.startswith("removed")]
    assert removed == [line.split()[0] for line in listed]
    # Every entry of the copy reads as extract reads it from the original,
    # which also writes the bytes of a record that does not decode.
    copied = extracted(copy, tmp_path / "copy")
    original = extracted(VERDICT, tmp_path / "original")
    assert set(copied) == set(original) - set(removed)
    assert all(copied[name] == original[name] for name in copied)


def test_an_extract_folder_patched_back_reads_as_the_original(tmp_path: pathlib.Path) -> None:
    folder = tmp_path / "out"
    original = extracted(SAMPLE, folder)
    patched = tmp_path / "patched.dat"
    done = run("patch", SAMPLE, "-o", str(patched), "--put-from", str(folder), "--compress")
    assert done.returncode == 0, done.stderr
    assert f"{len(original)} replaced, 0 added, 0 removed" in done.stdout
    assert run("check", "-q", str(patched)).returncode == 0
    assert extracted(patched, tmp_path / "again") == original
    # Extract gave each file its entry's time; patch takes it back. (The
    # offsets and stored sizes are the new layout's.)
    def listed(archive: pathlib.Path | str) -> list[tuple[str, str, str]]:
        rows = run("ls", "-l", str(archive)).stdout.splitlines()
        return [(row.split()[0], row.split()[3], row.split()[-2]) for row in rows]
    assert listed(patched) == listed(SAMPLE)


def test_an_existing_destination_is_refused_without_force(tmp_path: pathlib.Path) -> None:
    there = tmp_path / "there.dat"
    there.write_bytes(b"keep me")
    done = run("repair", SAMPLE, "-o", str(there))
    assert done.returncode == 1
    assert "there.dat: exists (--force replaces it)" in done.stderr
    assert there.read_bytes() == b"keep me"
    assert run("repair", SAMPLE, "-o", str(there), "--force").returncode == 0
    assert run("check", "-q", str(there)).returncode == 0


def test_an_interrupted_repair_leaves_no_file(tmp_path: pathlib.Path) -> None:
    interrupted = 0
    for attempt, wait_for_part in enumerate([False, True, True, True, True]):
        destination = tmp_path / f"cut{attempt}.dat"
        process = subprocess.Popen([TOOL, "repair", SAMPLE, "-o", str(destination), "-j", "1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while wait_for_part and process.poll() is None and time.monotonic() < deadline:
            if any(p.name.endswith(".part") for p in tmp_path.iterdir()):
                break
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        if process.returncode == 0:
            continue  # done before the signal came
        interrupted += 1
        assert process.returncode in (130, -signal.SIGINT), stderr
        assert not destination.exists()
        assert [p.name for p in tmp_path.iterdir() if p.name.startswith(f".cut{attempt}")] == []
    assert interrupted >= 1


def test_what_a_cut_off_root_held_is_found_again(tmp_path: pathlib.Path) -> None:
    info = run("info", SAMPLE).stdout
    root = int(next(line.split()[1] for line in info.splitlines() if line.startswith("root_offset")))
    cut = tmp_path / "cut.dat"
    cut.write_bytes(pathlib.Path(SAMPLE).read_bytes()[:root])
    check = run("check", "--salvage", str(cut))
    assert any(line.startswith("directory: lost: 6035 entries in ") for line in check.stdout.splitlines())
    original = extracted(SAMPLE, tmp_path / "original")

    done = run("extract", "-q", "--salvage", "--lost", str(cut), "-o", str(tmp_path / "out"))
    assert done.returncode == 1, done.stderr  # the root is still lost
    assert "6035 found in lost directory nodes (lost+found)" in done.stdout
    found = {p.name: p.read_bytes() for p in (tmp_path / "out" / "lost+found").iterdir()}
    assert len(found) == 6035 and all(original[name] == data for name, data in found.items())

    mended = tmp_path / "mended.dat"
    done = run("repair", "-q", "--salvage", "--lost", str(cut), "-o", str(mended))
    assert "wrote 6035 entries" in done.stdout and "6035 found in lost directory nodes" in done.stdout
    assert run("check", "-q", str(mended)).returncode == 0
    assert extracted(mended, tmp_path / "again") == found
