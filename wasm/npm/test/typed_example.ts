// Every function of the package as a TypeScript program calls it, checked
// by `tsc --strict` against index.d.ts (make test-wasm): the types say what
// each returns, so a program that uses a result the way the package gives it
// compiles, and one that mistakes a field would not.
import { Archive, ClosedError, DatError, fileId, open } from '../index.js';
import type { CheckResult, DidMapperRecord, Entry, Listing, Scanned } from '../index.js';

async function example(path: string): Promise<number> {
  let archive: Archive;
  try {
    archive = await open(path);
  } catch (error) {
    if (error instanceof DatError) return error.kind.length;
    throw error;
  }
  const warning: string | null = archive.warning;
  const info: Record<string, number | string> = archive.info();
  const listing: Listing = archive.listing();
  const firstId: string = listing.entries[0]?.id ?? '';
  const expanded: number | null = listing.total.expanded;
  const entries: Entry[] = archive.entries();
  let bytes = 0;
  for (const entry of entries) {
    const id: number = entry.id;
    if (entry.compressed && entry.expanded !== null) bytes += entry.expanded;
    if (id === fileId('0x25000001')) {
      const record: DidMapperRecord = archive.record(id, { raw: true });
      const lead: number = record.lead_bytes.client_id;
      const raw: string | undefined = record.client_name_map_raw?.['00000001'];
      bytes += lead + (raw?.length ?? 0) + Object.keys(record.server_id_map).length;
    }
  }
  for await (const scanned of archive.scan({ bytes: true })) {
    const seen: Scanned = scanned;
    if (seen.verdict !== null) bytes += seen.verdict.error.length;
    const got: Uint8Array | undefined = seen.bytes;
    bytes += got?.byteLength ?? 0;
  }
  const read: Uint8Array = archive.read(entries[0]?.id ?? 0);
  const check: CheckResult = archive.check();
  for (const damaged of check.damaged) {
    const level: 'bytes' | 'blocks' | 'record' = damaged.level;
    bytes += level.length + damaged.id.length;
  }
  bytes += check.directory.lost.length + check.entries;
  archive.close();
  const fromBytes: Archive = await open(new Uint8Array(read), { name: 'read.dat' });
  const fromBlob: Archive = await open(new Blob([read]));
  fromBytes.close();
  fromBlob.close();
  try {
    archive.entries();
  } catch (error) {
    if (!(error instanceof ClosedError)) throw error;
  }
  return bytes + read.byteLength + firstId.length + (expanded ?? 0) + (warning?.length ?? 0) +
         Object.keys(info).length;
}

export { example };
