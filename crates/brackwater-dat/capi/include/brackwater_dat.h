/* brackwater_dat for C and every language that loads a C library (ctypes,
 * P/Invoke, cgo, Rust's FFI): open an archive with the tool's diagnosis, list
 * its entries, read a file into a buffer of yours, and have the header, the
 * entries, a DID mapper record and the check's findings as the JSON the tool's
 * --json gives.
 *
 *     bw_error* error = NULL;
 *     bw_archive* archive = bw_open("portal.dat", &error);
 *     if (!archive) { fprintf(stderr, "%s\n", bw_error_message(error)); bw_error_free(error); return 1; }
 *     for (size_t i = 0; i < bw_entry_count(archive); ++i) {
 *       bw_entry entry;
 *       bw_entry_at(archive, i, &entry);
 *       printf("%08X %u\n", entry.id, entry.size);
 *     }
 *     bw_close(archive);
 *
 * Every function that can fail takes a `bw_error**`: on failure it stores an
 * error there (when the pointer is not NULL) that the caller frees with
 * `bw_error_free`. Strings the library returns are UTF-8 and freed with
 * `bw_free`. An archive may be used from any number of threads at once, but
 * not closed while another thread uses it. */
#ifndef BRACKWATER_DAT_H
#define BRACKWATER_DAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bw_archive bw_archive;
typedef struct bw_error bw_error;

/* One directory entry, as the archive stores it. */
typedef struct bw_entry {
  uint32_t id;
  uint32_t bit_flags; /* bit 0: the stored bytes are LRS-compressed */
  uint32_t offset;    /* first block of its chain */
  uint32_t size;      /* bytes stored */
  uint32_t timestamp;
  uint32_t version;
} bw_entry;

/* The library's name for what went wrong ("PathError", "NotArchive", "Io",
 * "Corruption", "DecompressionFailed", "NotFound", "DidMapper", ...). */
const char* bw_error_kind(const bw_error* error);
/* One line, as the tool prints it ("a.dat: truncated: the header says ..."). */
const char* bw_error_message(const bw_error* error);
void bw_error_free(bw_error* error);
/* Frees a string or buffer the library returned. */
void bw_free(void* memory);

/* Opens the archive at `path` read-only, as the tool opens it: NULL and the
 * tool's diagnosis where it holds no archive a person could mean. */
bw_archive* bw_open(const char* path, bw_error** error);
void bw_close(bw_archive* archive);
/* What the tool warns of on opening it (a magic no caller recognises), one
 * line each; NULL where nothing. Owned by the archive. */
const char* bw_warnings(const bw_archive* archive);

/* The entries, in ascending id order. */
size_t bw_entry_count(const bw_archive* archive);
/* Entry `index` (below the count) into `out`; 0, or -1 past the end. */
int bw_entry_at(const bw_archive* archive, size_t index, bw_entry* out);

/* File `id`'s bytes, expanded where stored compressed, where the check finds
 * them sound: the size they take, and, where `capacity` is enough, the bytes
 * in `buffer` (ask with a capacity of 0 first to learn the size); -1 with an
 * error where the archive refuses them or lacks the id. */
int64_t bw_read(const bw_archive* archive, uint32_t id, uint8_t* buffer, size_t capacity,
                bw_error** error);

/* The tool's --json documents, as NUL-terminated UTF-8 (free with bw_free):
 * `info --json`, `ls -l --json`, `check --json` and `did-mapper --json` of
 * record `id`. NULL with an error where they cannot be had. */
char* bw_info_json(const bw_archive* archive, bw_error** error);
char* bw_entries_json(const bw_archive* archive, bw_error** error);
char* bw_check_json(const bw_archive* archive, bw_error** error);
char* bw_record_json(const bw_archive* archive, uint32_t id, bw_error** error);

#ifdef __cplusplus
}
#endif

#endif /* BRACKWATER_DAT_H */
