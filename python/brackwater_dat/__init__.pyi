"""Read the block-structured DAT archives of the game client."""

from __future__ import annotations

import enum
import io
import os
from collections.abc import Iterable, Mapping
from typing import ClassVar, Iterator, Literal, Optional, Union, overload

from ._errors import DatError as DatError
from ._errors import DecompressionFailedError as DecompressionFailedError
from ._errors import NotAnArchiveError as NotAnArchiveError
from ._errors import NotFoundError as NotFoundError
from ._errors import PathError as PathError
from ._errors import RecordMismatchError as RecordMismatchError
from ._errors import TruncatedError as TruncatedError
from ._results import BlockReport as BlockReport
from ._results import CheckResult as CheckResult
from ._results import Damaged as Damaged
from ._results import Difference as Difference
from ._results import DirectoryFindings as DirectoryFindings
from ._results import KeyChange as KeyChange
from ._results import PatchResult as PatchResult
from ._results import RepairResult as RepairResult
from ._results import StoredEntry as StoredEntry

__version__: str
__all__ = [
    "__version__",
    "Archive", "BlockReport", "CheckResult", "Damaged", "DatError", "DecompressionFailedError",
    "DidMapper", "Difference", "DirectoryFindings", "Entry", "FileType", "Header", "KeyChange",
    "Kind", "NotAnArchiveError", "NotFoundError", "PatchResult", "PathError",
    "RecordMismatchError", "RepairResult", "StoredEntry", "TruncatedError", "decompress_lrs",
    "diff", "open", "patch", "repair",
]

def __dir__() -> list[str]: ...

class Kind(enum.Enum):
    Portal: int
    LowWord: int
    Other: int
    Unrecognised: int

class FileType:
    # Every type, by name: FileType.DidMapper.
    Unclassified: ClassVar[FileType]
    Prefix01: ClassVar[FileType]
    Prefix02: ClassVar[FileType]
    Prefix03: ClassVar[FileType]
    Prefix04: ClassVar[FileType]
    Prefix05: ClassVar[FileType]
    Prefix06: ClassVar[FileType]
    Prefix08: ClassVar[FileType]
    Prefix09: ClassVar[FileType]
    Prefix0A: ClassVar[FileType]
    Prefix0D: ClassVar[FileType]
    Prefix0E: ClassVar[FileType]
    Prefix0F: ClassVar[FileType]
    Prefix10: ClassVar[FileType]
    Prefix11: ClassVar[FileType]
    Prefix12: ClassVar[FileType]
    Prefix13: ClassVar[FileType]
    Prefix14: ClassVar[FileType]
    Prefix15: ClassVar[FileType]
    Prefix16: ClassVar[FileType]
    Prefix17: ClassVar[FileType]
    Prefix18: ClassVar[FileType]
    Prefix19: ClassVar[FileType]
    Prefix20: ClassVar[FileType]
    Prefix21: ClassVar[FileType]
    Prefix22: ClassVar[FileType]
    Prefix23: ClassVar[FileType]
    Prefix24: ClassVar[FileType]
    DidMapper: ClassVar[FileType]
    Prefix26: ClassVar[FileType]
    Prefix27: ClassVar[FileType]
    Prefix30: ClassVar[FileType]
    Prefix31: ClassVar[FileType]
    Prefix32: ClassVar[FileType]
    Prefix33: ClassVar[FileType]
    Prefix34: ClassVar[FileType]
    Prefix38: ClassVar[FileType]
    Prefix39: ClassVar[FileType]
    Prefix40: ClassVar[FileType]
    Prefix41: ClassVar[FileType]
    Prefix42: ClassVar[FileType]
    Prefix78: ClassVar[FileType]
    LowWordRange: ClassVar[FileType]
    LowWordFFFF: ClassVar[FileType]
    LowWordFFFE: ClassVar[FileType]
    IdFFFF0001: ClassVar[FileType]
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    @staticmethod
    def from_id(id: int, kind: Kind) -> FileType: ...
    @staticmethod
    def named(name: Union[FileType, str]) -> FileType: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Header:
    @property
    def magic(self) -> int: ...
    @property
    def block_size(self) -> int: ...
    @property
    def file_size(self) -> int: ...
    @property
    def dataset(self) -> int: ...
    @property
    def subset(self) -> int: ...
    @property
    def free_head(self) -> int: ...
    @property
    def free_tail(self) -> int: ...
    @property
    def free_count(self) -> int: ...
    @property
    def root_offset(self) -> int: ...
    @property
    def new_lru(self) -> int: ...
    @property
    def old_lru(self) -> int: ...
    @property
    def use_lru(self) -> int: ...
    @property
    def master_map_id(self) -> int: ...
    @property
    def engine_version(self) -> int: ...
    @property
    def game_version(self) -> int: ...
    @property
    def version_string(self) -> bytes: ...
    @property
    def version_minor(self) -> int: ...
    @property
    def version_text(self) -> str: ...

class Entry:
    @property
    def id(self) -> int: ...
    @property
    def type(self) -> FileType: ...
    @property
    def size(self) -> int: ...
    @property
    def compressed(self) -> bool: ...
    @property
    def offset(self) -> int: ...
    @property
    def timestamp(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def bit_flags(self) -> int: ...

class DidMapper:
    @property
    def id(self) -> int: ...
    @property
    def client_id_lead_byte(self) -> int: ...
    @property
    def client_name_lead_byte(self) -> int: ...
    @property
    def server_id_lead_byte(self) -> int: ...
    @property
    def server_name_lead_byte(self) -> int: ...
    @property
    def client_id_map(self) -> Mapping[int, int]: ...
    @property
    def client_name_map(self) -> Mapping[int, str]: ...
    @property
    def server_id_map(self) -> Mapping[int, int]: ...
    @property
    def server_name_map(self) -> Mapping[int, str]: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class Archive:
    @property
    def header(self) -> Header: ...
    @property
    def kind(self) -> Kind: ...
    def __len__(self) -> int: ...
    def __contains__(self, id: int) -> bool: ...
    def __getitem__(self, id: int) -> Entry: ...
    def __iter__(self) -> Iterator[Entry]: ...
    def entries(self, type: Optional[Union[FileType, str]] = None) -> list[Entry]: ...
    def select(self, *patterns: Union[int, str],
               types: Union[FileType, str, Iterable[Union[FileType, str]], None] = None
               ) -> list[Entry]: ...
    def read(self, id: int, *, strict: bool = True) -> bytes: ...
    @overload
    def read_many(self, ids: Iterable[int], *, strict: bool = True,
                  errors: Literal["raise"] = "raise") -> list[bytes]: ...
    @overload
    def read_many(self, ids: Iterable[int], *, strict: bool = True,
                  errors: Literal["return"]) -> list[Union[bytes, DatError]]: ...
    def read_stored(self, id: int) -> bytes: ...
    def damage(self, id: int) -> Optional[Damaged]: ...
    def scan(self, types: Union[FileType, str, Iterable[Union[FileType, str]], None] = None, *,
             strict: bool = True, ids: Union[int, str, Iterable[Union[int, str]], None] = None,
             jobs: Optional[int] = None) -> Iterator[tuple[Entry, Union[bytes, DatError]]]: ...
    def check(self, types: Union[FileType, str, Iterable[Union[FileType, str]], None] = None, *,
              jobs: Optional[int] = None,
              ids: Union[int, str, Iterable[Union[int, str]], None] = None) -> CheckResult: ...
    def extractall(self, path: Union[str, bytes, os.PathLike[str]] = ".",
                   ids: Union[int, str, Iterable[Union[int, str]], None] = None,
                   by_type: bool = False, *, force: bool = False, lenient: bool = False,
                   jobs: Optional[int] = None) -> list[Damaged]: ...
    def read_into(self, id: int, buffer: Union[bytearray, memoryview]) -> int: ...
    def open(self, id: int) -> io.BufferedReader: ...
    def did_mapper(self, id: int, *, strict: bool = True) -> DidMapper: ...
    def did_mapper_raw_texts(self, id: int, *, strict: bool = True
                             ) -> dict[str, dict[int, bytes]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Archive: ...
    def __exit__(self, *args: object) -> None: ...

def open(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> Archive: ...
def decompress_lrs(data: bytes) -> bytes: ...
def diff(old: Union[Archive, str, bytes, os.PathLike[str]],
         new: Union[Archive, str, bytes, os.PathLike[str]],
         types: Union[FileType, str, Iterable[Union[FileType, str]], None] = None,
         lenient: bool = False, ids: Union[int, str, Iterable[Union[int, str]], None] = None
         ) -> list[Difference]: ...
def repair(archive: Union[Archive, str, bytes, os.PathLike[str]],
           destination: Union[str, bytes, os.PathLike[str]], *, force: bool = False,
           jobs: Optional[int] = None, lost: bool = False) -> RepairResult: ...
def patch(archive: Union[Archive, str, bytes, os.PathLike[str]],
          destination: Union[str, bytes, os.PathLike[str]], *,
          put: Optional[Mapping[int, Union[str, bytes, os.PathLike[str]]]] = None,
          remove: Iterable[int] = (), compress: bool = False, version: Optional[int] = None,
          force: bool = False) -> PatchResult: ...
