"""The C library as other languages load it: a C program, a C# program
through P/Invoke under mono, and Python's ctypes list the sample and read
entries, each against the tool (`ls`, `cat`, `check --json`); only the C
functions are exported, under the library's SONAME."""

from __future__ import annotations

import ctypes
import json
import os
import pathlib
import subprocess

import pytest

TOOL = os.environ["BRACKWATER_TOOL"]
LIBRARY = os.environ["BRACKWATER_C_LIBRARY"]
PROGRAM = os.environ["BRACKWATER_C_PROGRAM"]
SAMPLE = os.environ["BRACKWATER_SAMPLE"]
VERDICT = os.environ["VERDICT_ARCHIVE"]
# A library built with a sanitizer loads only into a process that has the
# sanitizer's runtime first: a plain Python has not (make test loads it).
SANITIZED = os.environ.get("BRACKWATER_SANITIZED") == "1"
HERE = pathlib.Path(__file__).parent


def tool(*args: str) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([TOOL, *args], capture_output=True)


def listed(archive: str) -> list[str]:
    rows = tool("ls", "-l", archive).stdout.decode().splitlines()
    return [f"{row.split()[0]} {row.split()[2]}" for row in rows]


def csharp_program(folder: pathlib.Path) -> list[str]:
    """ListAndRead.cs compiled with mcs, run by mono, loading the library by its name."""
    exe = folder / "ListAndRead.exe"
    subprocess.run(["mcs", "-nologo", f"-out:{exe}", str(HERE / "ListAndRead.cs")], check=True)
    return ["mono", str(exe)]


@pytest.mark.parametrize("language", ["C", "C#"])
def test_a_program_lists_and_reads_as_the_tool_does(language: str, tmp_path: pathlib.Path,
                                                    monkeypatch: pytest.MonkeyPatch) -> None:
    if language == "C#":
        if SANITIZED:
            pytest.skip("mono cannot load a sanitized library")
        monkeypatch.setenv("LD_LIBRARY_PATH", os.path.dirname(LIBRARY))
        program = csharp_program(tmp_path)
    else:
        program = [PROGRAM]
    done = subprocess.run([*program, SAMPLE], capture_output=True, text=True, check=True)
    assert done.stdout.splitlines() == listed(SAMPLE)
    for archive, id in [(SAMPLE, "25000001"), (SAMPLE, "01000000"), (VERDICT, "25000001"),
                        (VERDICT, "0A000001")]:
        read = subprocess.run([*program, archive, id], capture_output=True)
        cat = tool("cat", archive, id)
        assert read.returncode == (0 if cat.returncode == 0 else 1), id
        if cat.returncode == 0:
            assert read.stdout == cat.stdout, id
        else:
            assert cat.stderr.decode().startswith("brackwater-dat: " + read.stderr.decode().split(": ", 1)[1].strip()), id
    missing = subprocess.run([*program, "/nonexistent.dat"], capture_output=True, text=True)
    assert missing.returncode == 1
    assert missing.stderr == "PathError: /nonexistent.dat: No such file or directory\n"


class Entry(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32)
                for name in ("id", "bit_flags", "offset", "size", "timestamp", "version")]


@pytest.mark.skipif(SANITIZED, reason="a plain Python cannot load a sanitized library")
def test_ctypes_opens_reads_and_checks() -> None:
    lib = ctypes.CDLL(LIBRARY)
    lib.bw_open.restype = ctypes.c_void_p
    lib.bw_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.bw_entry_count.argtypes = [ctypes.c_void_p]
    lib.bw_entry_count.restype = ctypes.c_size_t
    lib.bw_entry_at.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Entry)]
    lib.bw_read.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t,
                            ctypes.POINTER(ctypes.c_void_p)]
    lib.bw_read.restype = ctypes.c_int64
    lib.bw_check_json.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.bw_check_json.restype = ctypes.c_void_p
    lib.bw_free.argtypes = [ctypes.c_void_p]
    lib.bw_close.argtypes = [ctypes.c_void_p]
    error = ctypes.c_void_p()
    archive = lib.bw_open(VERDICT.encode(), ctypes.byref(error))
    assert archive
    entries = []
    for i in range(lib.bw_entry_count(archive)):
        entry = Entry()
        assert lib.bw_entry_at(archive, i, ctypes.byref(entry)) == 0
        entries.append(entry)
    sound = next(e for e in entries if tool("cat", VERDICT, f"{e.id:08X}").returncode == 0)
    size = lib.bw_read(archive, sound.id, None, 0, ctypes.byref(error))
    buffer = ctypes.create_string_buffer(max(size, 1))
    assert lib.bw_read(archive, sound.id, buffer, size, ctypes.byref(error)) == size
    assert buffer.raw[:size] == tool("cat", VERDICT, f"{sound.id:08X}").stdout
    text = lib.bw_check_json(archive, ctypes.byref(error))
    assert json.loads(ctypes.string_at(text)) == json.loads(tool("check", VERDICT, "--json").stdout)
    lib.bw_free(text)
    lib.bw_close(archive)


def test_only_the_c_functions_are_exported_under_the_soname() -> None:
    dynamic = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True).stdout
    assert "(SONAME)" in dynamic and "libbrackwater_dat_c.so.0" in dynamic
    symbols = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                             text=True).stdout.split("\n")
    names = [line.split()[-1].split("@")[0] for line in symbols if line.strip()]
    assert names and all(name.startswith("bw_") or name == "BRACKWATER_DAT_0" for name in names), names
