"""The exceptions of brackwater_dat: one class per way a read can fail. Every
one survives pickling and copying with all its attributes."""

from __future__ import annotations

import errno as _errno
import os


class DatError(Exception):
    """A failure of the archive reader. ``str()`` is the library's display text;
    ``kind`` names the failure ("Io", "BinRead", "NotFound", "Corruption", ...),
    ``position`` is the file position of the read, block or node at fault and
    ``file_id`` the file being read, where they are known."""

    def __init__(self, message: str, kind: str = "Other", position: int | None = None,
                 file_id: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.kind = kind
        self.position = position
        self.file_id = file_id

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (self.message, self.kind, self.position, self.file_id))


class NotFoundError(DatError, KeyError):
    """The archive has no file of that id."""


class PathError(DatError, OSError):
    """The archive file could not be opened, or the path names a directory.
    An ``OSError`` whose ``errno``, ``strerror`` and ``filename`` are set; an
    instance is also of the ``OSError`` subclass for its errno, as ``open()``
    raises it (``FileNotFoundError`` for ENOENT, ``PermissionError``,
    ``IsADirectoryError``, ...). Make one with :func:`path_error`."""

    def __init__(self, message: str, kind: str = "PathError", position: int | None = None,
                 file_id: int | None = None, *, errno: int | None = None,
                 filename: str | bytes | None = None) -> None:
        DatError.__init__(self, message, kind, position, file_id)
        self.errno = errno  # type: ignore[assignment]  # None when the OS gave no number
        self.strerror = os.strerror(errno) if errno is not None else message
        self.filename = filename

    def __reduce__(self) -> tuple[object, ...]:
        return (path_error, (self.message, self.kind, self.position, self.file_id, self.errno,
                             self.filename))


def _specific(base: type[OSError]) -> type[PathError]:
    return type(base.__name__.replace("Error", "PathError"), (PathError, base),
                {"__module__": __name__, "__doc__": f"A PathError that is a {base.__name__}."})


_BY_ERRNO: dict[int, type[PathError]] = {
    _errno.ENOENT: _specific(FileNotFoundError),
    _errno.EACCES: _specific(PermissionError),
    _errno.EPERM: _specific(PermissionError),
    _errno.EISDIR: _specific(IsADirectoryError),
    _errno.ENOTDIR: _specific(NotADirectoryError),
}
FileNotFoundPathError = _BY_ERRNO[_errno.ENOENT]
PermissionPathError = _BY_ERRNO[_errno.EACCES]
IsADirectoryPathError = _BY_ERRNO[_errno.EISDIR]
NotADirectoryPathError = _BY_ERRNO[_errno.ENOTDIR]


def path_error(message: str, kind: str = "PathError", position: int | None = None,
               file_id: int | None = None, errno: int | None = None,
               filename: str | bytes | None = None) -> PathError:
    """The PathError of the class that matches ``errno``."""
    cls: type[PathError] = _BY_ERRNO.get(errno, PathError) if errno is not None else PathError
    return cls(message, kind, position, file_id, errno=errno, filename=filename)


class DecompressionFailedError(DatError):
    """A compressed file's stream does not expand to the size it declares."""


class NotAnArchiveError(DatError):
    """The file is no DAT archive: too short for a header, or another magic."""


class TruncatedError(DatError):
    """The archive is shorter than its header says, and a read met its end."""


class RecordMismatchError(DatError):
    """A record's bytes are not exactly one record: it decodes short, carries
    another id than its own, or leaves bytes over."""
