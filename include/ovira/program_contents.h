/* What a host reads besides runs: a parameters file as the library reads it,
 * the contents of a database, and the arrays and dump of a prepared program
 * (ovira/final_recompute.h). Plain C; never throws.
 *
 * Text out: every entry point that hands back text takes (text, capacity,
 * length). *length receives the text's length in bytes, without the NUL.
 * When text is null the call is a length query; otherwise the text and a
 * NUL are written when capacity > *length, and the call fails (status 1,
 * nothing written to text) when it is not. 0 on success; 1 on failure, with
 * the reason in error_text (when not null and error_capacity > 0, truncated
 * to fit). */
#ifndef OVIRA_PROGRAM_CONTENTS_H
#define OVIRA_PROGRAM_CONTENTS_H

#include <stdint.h>

#include "ovira/export.h"
#include "ovira/final_recompute.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters file at path (NUL-terminated) read by the library's
 * parameters reader, with its refusals and messages (those that do not
 * start with "cannot open" after "<path>: "), as a JSON object: one
 * member per field of the parameter record under the field's name, numbers
 * in their shortest round-trip form, and "physical_abundances" as an object
 * from Z (as a string) to abundance by number. */
OVIRA_API int32_t ovira_final_recompute_read_parameters_v1(const char* path, char* text, uint64_t capacity,
                                                           uint64_t* length, char* error_text, uint64_t error_capacity);

/* What the database at path holds, without lowering it, as a JSON object:
 * the survey's fields under the keys and in the order of
 * ovira/atdb_survey_fields.hpp ("database", "record_count", "length_keyword"
 * (null when absent), "element_records", "tables", "elements"). Opens and
 * decodes the file as the lowering does, with the same failures. */
OVIRA_API int32_t ovira_final_recompute_describe_v1(const char* path, char* text, uint64_t capacity, uint64_t* length,
                                                    char* error_text, uint64_t error_capacity);

/* The program dump of a prepared program: the same bytes as
 * `ovira-atdb lower --json` writes for the same database and abundances. */
OVIRA_API int32_t ovira_final_recompute_program_dump_v1(const ovira_final_recompute_program_v1* program, char* text,
                                                        uint64_t capacity, uint64_t* length, char* error_text,
                                                        uint64_t error_capacity);

/* The layout of every array of the dump, as a JSON object keyed by the
 * dump's array names, in dump order. An array of records maps to
 * {"copyable": bool, "itemsize": bytes, "fields": [[name, type, offset],
 * ...]} with the fields in dump order; an array of values maps to its
 * type. Types: "i1" "i2" "i4" "i8" "u1" (integers of that many bytes),
 * "f8" (double), "str" (bytes of a label), "list:<type>" (a list of lists).
 * Records marked copyable are plain data that
 * ovira_final_recompute_program_array_v1 copies at the given offsets;
 * the others are read from the dump. Static text; never null. */
OVIRA_API const char* ovira_final_recompute_program_layout_v1(void);

/* Copies the array `name` (a copyable array of the layout: "reals",
 * "integers" or a copyable record array) of the program into data, entry
 * by entry in storage order, and writes its size in bytes into *byte_count.
 * data may be null for a size query; otherwise capacity_bytes must hold
 * the whole array. 0 on success; 1 for a null program, name or
 * byte_count, an unknown or non-copyable name, or a buffer too small
 * (nothing written to data then). */
OVIRA_API int32_t ovira_final_recompute_program_array_v1(const ovira_final_recompute_program_v1* program,
                                                         const char* name, void* data, uint64_t capacity_bytes,
                                                         uint64_t* byte_count);

/* The variables of a grid's results file (ovira/grid_variables.hpp) as a
 * JSON object: "version" (1), "conventions" (the value of the global
 * attribute "Conventions"), "zone_dimension", "row_dimension",
 * "variables" (the zone inputs, then the results: each {"name",
 * "dimensions" (list), "units" ("" when the solver defines the meaning),
 * "long_name", "parameter" (the parameter rule of a zone input, "" none)}),
 * "zone_inputs" (how many of "variables" are zone inputs), "populations" and
 * "abundance" (the same members; an abundance input's name and long name
 * end in the element's atomic number), "index_dimensions" (each {"name",
 * "field" (the field whose slot labels name its entries), "size",
 * "long_name"}) and "row_coordinates" (each {"name", "units",
 * "long_name"}). Static text; never null. */
OVIRA_API const char* ovira_final_recompute_grid_variables_v1(void);

/* The parameter contract as a JSON array in table order: one object per
 * rule with "name", "kind" ("real", "integer" or "string"), "default" (the
 * default as text), "min" and "max" (inclusive limits; null when none).
 * Static text; never null. */
OVIRA_API const char* ovira_final_recompute_parameter_rules_v1(void);

#ifdef __cplusplus
}
#endif

#endif
