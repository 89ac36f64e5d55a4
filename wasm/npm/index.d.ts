// Types of brackwater-dat, for Node and for browsers (browser.js).

/** An error the library reports. */
export class DatError extends Error {
  /** The library's name for it: "Corruption", "NotFound", "Io",
   * "DecompressionFailed", "PathError", "DidMapper", "NotArchive" (a device
   * or a file whose header is all zeros, which the reader would open as an
   * empty archive), ... */
  readonly kind: string;
}

/** Raised by an archive used after `close()`. */
export class ClosedError extends Error {}

/** An entry as `brackwater-dat ls -l --json` lists it (ids, offsets and
 * flags as 8 hex digits). */
export interface ListedEntry {
  bit_flags: string;
  id: string;
  offset: string;
  size: number;
  timestamp: number;
  version: number;
  type: string;
  compressed: boolean;
  /** The size a strict read gives; null where the bytes or blocks are damaged. */
  expanded: number | null;
}

/** What `brackwater-dat ls -l --json` gives. */
export interface Listing {
  entries: ListedEntry[];
  total: { entries: number; size: number; expanded: number | null };
}

/** An entry, its id, offset and flags as numbers. */
export interface Entry extends Omit<ListedEntry, 'id' | 'offset' | 'bit_flags'> {
  id: number;
  offset: number;
  bit_flags: number;
}

/** One entry of `scan()`: its verdict (null where sound), and its bytes
 * where asked for and given. */
export interface Scanned {
  entry: Entry;
  verdict: { level: 'bytes' | 'blocks' | 'record'; error: string } | null;
  bytes?: Uint8Array;
}

/** One damaged entry of `check()`. */
export interface Damaged {
  id: string;
  type: string;
  /** "bytes": a strict read fails; "blocks": its chain shares bytes with
   * another owner; "record": a DID mapper record does not decode exactly. */
  level: 'bytes' | 'blocks' | 'record';
  error: string;
}

/** What `brackwater-dat check --json` gives. */
export interface CheckResult {
  entries: number;
  damaged: Damaged[];
  blocks: Record<string, unknown>;
  /** `lost`: what directory nodes the directory lost still hold. */
  directory: { misplaced: number; left_out: number; damage: string[]; lost: string[]; notes: string[] };
}

/** A DID mapper record as `brackwater-dat did-mapper --json` gives it. */
export interface DidMapperRecord {
  id: string;
  /** The record's four lead bytes, by the table each leads. */
  lead_bytes: { client_id: number; client_name: number; server_id: number; server_name: number };
  client_id_map: Record<string, string>;
  client_name_map: Record<string, string>;
  server_id_map: Record<string, string>;
  server_name_map: Record<string, string>;
  /** With `{ raw: true }`: each text's stored bytes in hex, by key. */
  client_name_map_raw?: Record<string, string>;
  server_name_map_raw?: Record<string, string>;
}

/** A file id: an integer 0 ... 0xFFFFFFFF, or its hex form ("25000001",
 * "0x25000001"), as the tool takes it. */
export type FileId = number | bigint | string;

/** `id` as a number; a TypeError or RangeError naming it for anything else. */
export function fileId(id: FileId): number;

export class Archive {
  /** The tool's warning where the archive's magic is not the recognised
   * one, else null. */
  readonly warning: string | null;
  /** The header's fields, the archive's kind and its entry count. */
  info(): Record<string, number | string>;
  /** Every entry in id order, as `brackwater-dat ls -l --json` lists them, and the total. */
  listing(): Listing;
  /** Every entry in id order, ids as numbers. */
  entries(): Entry[];
  /** Each entry with its verdict, and its bytes with `{ bytes: true }`. */
  scan(options?: { bytes?: boolean }): AsyncGenerator<Scanned, void, undefined>;
  /** File `id`'s bytes; a DatError where the judge finds them damaged. */
  read(id: FileId): Uint8Array;
  record(id: FileId, options?: { raw?: boolean }): DidMapperRecord;
  check(): CheckResult;
  close(): void;
}

/** What `open` takes: in Node a path (a string or a file: URL); anywhere a
 * File or Blob, an ArrayBuffer or a typed array of the archive's bytes. */
export type ArchiveSource = string | URL | Blob | ArrayBuffer | ArrayBufferView;

/** Opens the archive at `source` (read-only), as the tool opens it: a
 * DatError whose message is the tool's line for what is no archive (a
 * folder, a named pipe, a device, a file too short, of another magic, or cut
 * short). `name` names it in those messages (by default the path, or a
 * File's own name). In a browser a path is no archive source; in a Web
 * Worker a File is read in chunks of 4 MiB as asked, up to 1 GiB kept. */
export function open(source: ArchiveSource, options?: { name?: string }): Promise<Archive>;
