"""Archive.open(id): an entry's bytes as a read-only binary file."""

from __future__ import annotations

import io
import typing


class _Bytes:
    """A compressed entry's bytes, expanded once and held."""

    def __init__(self, data: bytes) -> None:
        self._data = memoryview(data)
        self.size = len(data)

    def read_at(self, offset: int, size: int) -> bytes:
        return bytes(self._data[offset:offset + size])


class _EntryReader(io.RawIOBase):
    """Reads `source` (`size` and `read_at(offset, size)`) from a position that
    seek moves; nothing is ever written."""

    def __init__(self, source: typing.Any, name: str) -> None:
        super().__init__()
        self._source = source
        self._at = 0
        self.name = name

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer: typing.Any) -> int:
        data = self._source.read_at(self._at, len(buffer))
        buffer[:len(data)] = data
        self._at += len(data)
        return len(data)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._at, io.SEEK_END: self._source.size}[whence]
        if base + offset < 0:
            raise ValueError(f"negative seek position {base + offset}")
        self._at = base + offset
        return self._at

    def tell(self) -> int:
        return self._at


def open_entry(archive: typing.Any, id: typing.Any) -> io.BufferedReader:
    """A stored entry streams from the blocks that hold it; a compressed one is
    expanded once. Raises as ``read`` does where the archive refuses its bytes."""
    stored = archive._stored_file(id)
    source = stored if stored is not None else _Bytes(archive.read(id))
    return io.BufferedReader(_EntryReader(source, f"{int(archive[id].id):08X}"),
                             buffer_size=1 << 16)
