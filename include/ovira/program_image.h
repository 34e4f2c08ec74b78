/* Program images and the program cache of libovira_final_recompute.
 *
 * A program image is a prepared program written to a file, which any process
 * (on any node of the same architecture and library ABI) opens again without
 * lowering: the file is mapped read-only and the run reads the program's
 * arrays in place, so every process of a node that opens one image shares
 * one copy of its pages. An opened program is an
 * ovira_final_recompute_program_v1 like a prepared one: every entry point
 * that takes a program takes it (run_prepared, get_sizes, rows, release,
 * the dump and array entries), with the same results bit for bit.
 *
 * The file holds its format version, the library's ABI version, the path,
 * size and XXH3-128 content hash of the database it was lowered from, the
 * abundances and the program, and two XXH3-64 checksums that together cover
 * all of it: one over everything a run reads, checked when the file is
 * opened, and one over the identity records that only the dumps (and saving)
 * read, checked the first time they are needed. It is
 * written to a temporary file in the destination's directory, flushed to
 * disk and renamed over the destination, so a reader never sees part of one.
 *
 * Which database a run on an opened program reads: opening does not look at
 * any database (the image may come from another node, where the path it
 * names means nothing). The first run (or a cache hit of prepare, which has
 * just hashed it) ties the program to the database its input names, after
 * checking that file's size and content hash against the image's: another
 * file is refused ("prepared program: database PATH is not the one of the
 * program image (...)") and the next run checks again. From then on every
 * run checks, as for a prepared program, that the input names that same
 * path, that its positive finite abundances are the image's, and that the
 * file's size, modification time, device and inode are unchanged since it
 * was hashed; each failure's text says which. A program is tied to one path:
 * a run naming another path is refused even when that file has the same
 * content.
 *
 * Threads: as for prepared programs (ovira/final_recompute.h). The first
 * run's database check runs once; concurrent first runs wait for it. */
#ifndef OVIRA_PROGRAM_IMAGE_H
#define OVIRA_PROGRAM_IMAGE_H

#include <stdint.h>

#include "ovira/export.h"
#include "ovira/final_recompute.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the program's image to image_path, replacing a file there only by
 * renaming the complete new one over it. A lowered program's database is
 * read once more for its content hash; it must not have changed since the
 * program was prepared. 0 on success ("saved" in error_text); 1 with the
 * reason ("cannot write program image PATH: ...", or the database's change)
 * and nothing written. Never throws. */
OVIRA_API int ovira_final_recompute_save_program_v1(const ovira_final_recompute_program_v1* program,
                                                    const char* image_path, char* error_text, uint64_t error_capacity);

/* Maps the image at image_path and hands back the program in *program
 * (release it with ovira_final_recompute_release_v1). Nothing is lowered and
 * no database is read (see above). The whole file is checked first; a file
 * that is not an image, another format version or ABI, a truncated file or
 * one whose checksum or layout is wrong is refused with "program image
 * PATH: " and "not a program image", "format version N, this library reads
 * version 1", "made for library ABI N, this library has ABI M", "truncated
 * (N of M bytes)", "corrupted (checksum mismatch)" or "corrupted (WHAT)".
 * 0 on success ("opened"); 1 with *program null (when program is not null)
 * and the reason in error_text. Never throws. Damaged identity records
 * (read only by the dump and array entries and by saving) are found by the
 * first of those calls, which then fails with the same "corrupted (checksum
 * mismatch)" text. Replacing the file while it is
 * open is safe (a rename leaves the mapped file as it was); writing into it
 * in place is not. */
OVIRA_API int ovira_final_recompute_open_program_v1(const char* image_path, ovira_final_recompute_program_v1** program,
                                                    char* error_text, uint64_t error_capacity);

/* The start of the text of a preparation that succeeded without the cache. */
#define OVIRA_PROGRAM_CACHE_UNUSED "prepared; program cache not used: "

/* ovira_final_recompute_prepare_v1 through the program cache in
 * cache_directory (created when missing; null or "" prepares without a
 * cache, whatever the environment says). The entry's name is a hash of the
 * library's ABI and build (the bytes of its file), the image format, the
 * database's size and content hash and the abundances, so any process of
 * the same library build that prepares the same database content for the
 * same abundances finds it, under whatever path it names the database. When
 * an entry opens and every byte of it checks (both checksums), the program
 * is that image, tied to the input's database path. Otherwise (no entry, a
 * damaged one, one of another build) the database is lowered, the image
 * written anew and the program returned is that image. Processes asking for one
 * entry at once lower it once between them (an exclusive lock on the file
 * NAME.lock beside it; where the file system has no locks each writes a
 * whole image and the last rename stays). When the entry cannot be written
 * the lowered program is returned all the same, with
 * OVIRA_PROGRAM_CACHE_UNUSED "REASON" in error_text. Otherwise as
 * ovira_final_recompute_prepare_v1.
 *
 * ovira_final_recompute_prepare_v1 itself uses the directory named by the
 * environment variable OVIRA_PROGRAM_CACHE when it is set and not empty. */
OVIRA_API int ovira_final_recompute_prepare_cached_v1(const ovira_final_recompute_input_v1* input,
                                                      const char* cache_directory,
                                                      ovira_final_recompute_program_v1** program, char* error_text,
                                                      uint64_t error_capacity);

/* What a program was prepared from, so that a host that opened an image
 * fills its input records: the database path (for an opened image the path
 * recorded in the image, whichever file the runs are tied to) and the
 * abundance vector as the input record takes it (element Z at index Z - 1,
 * 0 for an element without abundance; its length is the highest Z that has
 * one). The path and a NUL go to path when path_capacity exceeds its length,
 * its length to *path_length; abundances[0 .. min(abundance_capacity,
 * length) - 1] get the values and *abundance_count the length. A null buffer
 * with capacity 0 asks for the lengths only. 0 on success; 1 for a null
 * program, path_length or abundance_count, or a path buffer that is not
 * null but too small (nothing is written then). */
OVIRA_API int32_t ovira_final_recompute_program_origin_v1(const ovira_final_recompute_program_v1* program, char* path,
                                                          uint64_t path_capacity, uint64_t* path_length,
                                                          double* abundances, uint64_t abundance_capacity,
                                                          uint64_t* abundance_count);

#ifdef __cplusplus
}
#endif

#endif
