"""The exceptions of brackwater_dat: one class per way a read can fail."""

from __future__ import annotations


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


class NotFoundError(DatError, KeyError):
    """The archive has no file of that id."""


class PathError(DatError, OSError):
    """The archive file could not be opened; ``errno`` and ``filename`` say why
    and which."""

    def __init__(self, message: str, kind: str = "PathError", position: int | None = None,
                 file_id: int | None = None, *, errno: int | None = None,
                 filename: str | None = None) -> None:
        DatError.__init__(self, message, kind, position, file_id)
        self.errno = errno  # type: ignore[assignment]  # None when the OS gave no number
        self.filename = filename


class DecompressionFailedError(DatError):
    """A compressed file's stream does not expand to the size it declares."""


class NotAnArchiveError(DatError):
    """The file is no DAT archive: too short for a header, or another magic."""


class TruncatedError(DatError):
    """The archive is shorter than its header says, and a read met its end."""


class RecordMismatchError(DatError):
    """A record's bytes are not exactly one record: it decodes short, carries
    another id than its own, or leaves bytes over."""
