// atdb-bench: the whole lowering of atdb.fits files against the read floor.
//
// For each database it measures, in forked children so that every run starts
// from the same small process and its peak resident memory is its own:
//  - the floor: a minimal bulk read of column 1 of POINTERS, REALS, INTEGERS
//    and CHARS into memory (one fits_read_col per fixed column, descriptors
//    read in bulk and one read per non-empty row for variable-length ones);
//  - lower_atdb_in_memory with every element of the database active, its
//    phases, and its peak resident memory (ru_maxrss of the child), on one
//    thread and again with every core;
//  - the peak against the memory goal: the program's bytes plus a quarter of
//    the file plus 64 MiB.
// Floor and lowering runs alternate; the best of --repeat runs of each is
// reported, and the ratio of the bests beside the median of the ratios of
// each floor/lowering pair, which keeps the ratio meaningful on a loaded
// machine.
//
// Usage: atdb-bench [--repeat K] LABEL=PATH ...
#include <fitsio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "format/atdb_format.hpp"
#include "ovira/lowering.hpp"

namespace {

namespace format = ovira_atdb_format;

using Clock = std::chrono::steady_clock;

// Divides by 1024 × 1024, so 3145728 bytes gives 3.0; the file sizes and program bytes pass
// through here, while peak resident memory arrives in KiB and is divided by 1024 instead.
double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

// Uses the monotonic steady clock, so a change to the system clock during a run does not skew the
// measured seconds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Zero passes through. Any other status becomes an exception naming the step and carrying
// CFITSIO's text for that code. CFITSIO calls do nothing when handed a nonzero status, so one
// check after several calls reports the first failure among them.
void check(int status, const char* step) {
  if (status == 0) return;
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw std::runtime_error(std::string(step) + ": " + text);
}

// records is the POINTERS element count divided by the header slots per record; elements is the
// sum of the four tables' counts.
struct FloorResult {
  std::int64_t records = 0;
  std::int64_t elements = 0;  // values read over the four tables
};

// Sizes out to n elements; with huge set, the buffer is advised for 2 MiB
// pages first, as the lowering does with its large buffers.
template <class T>
void size_buffer(std::vector<T>& out, std::size_t n, bool huge) {
  // Reserving first places the allocation before any page is touched. The advice then covers only
  // whole 2 MiB pages inside it: begin is rounded up and end rounded down. For example, 3 MiB to 9
  // MiB advises 4 to 8 MiB, and a buffer spanning no whole page advises nothing. resize then
  // zero-fills and touches the pages after the advice.
  if (huge) {
    out.reserve(n);
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + out.capacity() * sizeof(T)) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  out.resize(n);
}

// Moves to the binary table of that name (version 0 matches any) and reads only column 1,
// converting to memory_type. Returns the number of values read.
template <class T>
std::int64_t read_table(fitsfile* file, const char* name, int memory_type, std::vector<T>& out, bool huge) {
  int status = 0;
  fits_movnam_hdu(file, BINARY_TBL, const_cast<char*>(name), 0, &status);
  check(status, name);
  int type = 0;
  LONGLONG repeat = 0, width = 0, rows = 0;
  fits_get_coltypell(file, 1, &type, &repeat, &width, &status);
  fits_get_num_rowsll(file, &rows, &status);
  check(status, name);
  // CFITSIO gives variable-length columns a negative type code. A fixed column is read in one call
  // from row 1, element 1, running across rows: 1000 rows of repeat 4 read 4000 values.
  if (type >= 0) {
    size_buffer(out, static_cast<std::size_t>(rows * repeat), huge);
    fits_read_col(file, memory_type, 1, 1, 1, rows * repeat, nullptr, out.data(), nullptr, &status);
    check(status, name);
    return rows * repeat;
  }
  // All descriptors are fetched in one call. Their lengths are summed so the buffer is sized once
  // before any data is read.
  std::vector<LONGLONG> lengths(static_cast<std::size_t>(rows)), offsets(static_cast<std::size_t>(rows));
  fits_read_descriptsll(file, 1, 1, rows, lengths.data(), offsets.data(), &status);
  check(status, name);
  LONGLONG total = 0;
  for (const LONGLONG n : lengths) total += n;
  size_buffer(out, static_cast<std::size_t>(total), huge);
  LONGLONG at = 0;
  // Rows are 1-based. Each row's values are packed directly after the previous row's, with at
  // tracking the offset. Empty rows are skipped without a call.
  for (LONGLONG row = 1; row <= rows; ++row) {
    const LONGLONG n = lengths[static_cast<std::size_t>(row - 1)];
    if (n == 0) continue;
    fits_read_col(file, memory_type, 1, row, 1, n, nullptr, out.data() + at, nullptr, &status);
    check(status, name);
    at += n;
  }
  return total;
}

// Reads POINTERS, REALS, INTEGERS and CHARS in that order into local vectors, which are freed on
// return. A failed open throws before there is a file to close. A failure inside a table read
// closes the file and rethrows, ignoring the close status. The record count truncates on division.
FloorResult read_floor(const std::string& path, bool huge) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  check(status, "open");
  FloorResult result;
  std::vector<LONGLONG> pointers;
  std::vector<double> reals;
  std::vector<LONGLONG> integers;
  std::vector<unsigned char> chars;
  try {
    result.elements += read_table(file, format::kPointersTable.name, TLONGLONG, pointers, huge);
    result.elements += read_table(file, format::kRealsTable.name, TDOUBLE, reals, huge);
    result.elements += read_table(file, format::kIntegersTable.name, TLONGLONG, integers, huge);
    result.elements += read_table(file, format::kCharsTable.name, TBYTE, chars, huge);
  } catch (...) {
    fits_close_file(file, &status);
    throw;
  }
  fits_close_file(file, &status);
  result.records = static_cast<std::int64_t>(pointers.size() / format::kHeaderSlots);
  return result;
}

// What a child reports through its pipe.
struct ChildReport {
  // The report travels as the raw bytes of this struct, written by the child and read into the
  // same struct in the parent. ok is set only after the work returns. A longer error message is
  // cut to fit the 512 chars.
  int ok = 0;
  double seconds = 0.0;
  std::int64_t records = 0;
  std::int64_t program_records = 0;
  double storage_mib = 0.0;  // bytes held by the returned program (strings counted inline)
  ovira_atdb_runtime::LoweringTimings timings;
  char error[512] = {};
};

// max_rss_kib and cpu_seconds come from wait4 on this one child, so they cover only that child's
// life, not the parent's or other children's.
struct ChildResult {
  ChildReport report;
  long max_rss_kib = 0;
  double cpu_seconds = 0.0;  // user + system time of the whole child
};

// Each run gets a fresh fork, so its peak memory starts from the parent's small footprint. The
// child ends with _exit right after writing, keeping its copy of the parent's state from running
// exit handlers.
template <class Work>
ChildResult run_in_child(Work work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    ChildReport report;
    try {
      work(report);
      report.ok = 1;
    } catch (const std::exception& e) {
      std::snprintf(report.error, sizeof report.error, "%s", e.what());
    }
    const ssize_t written = write(fds[1], &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  // The parent closes its write end so a child that dies early yields end of file instead of a
  // hang. It reads the report before waiting, because the child's write may block until the pipe
  // is drained.
  close(fds[1]);
  ChildResult result;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&result.report);
  while (got < sizeof result.report) {
    const ssize_t n = read(fds[0], bytes + got, sizeof result.report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // A short report, a killed child or a nonzero exit code all count as failure. A child that
  // reported an exception surfaces its own message instead.
  if (got != sizeof result.report || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("benchmark child failed");
  }
  if (!result.report.ok) throw std::runtime_error(result.report.error);
  result.max_rss_kib = usage.ru_maxrss;
  // Seconds and microseconds are summed separately, then combined. For example, 1 s + 600000 µs
  // user and 0 s + 500000 µs system give 2.1 s.
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return result;
}

// Uses size, not capacity, so the spare room left by reserve or growth is not counted.
template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

std::size_t storage_bytes(const ovira_atdb_runtime::ProgramStorage& s) {
  std::size_t bytes = bytes_of(s.element_records) + bytes_of(s.compact_rows) + bytes_of(s.program_records) +
                      bytes_of(s.terminal_levels) + bytes_of(s.leveltemp_levels) + bytes_of(s.reals) +
                      bytes_of(s.integers) + bytes_of(s.row_level_identities) + bytes_of(s.ion_level_identities) +
                      bytes_of(s.rate_identities) + bytes_of(s.line_identities) +
                      bytes_of(s.record_continuum_identities) + bytes_of(s.continuum_identities) +
                      bytes_of(s.element_summaries) + bytes_of(s.row_metadata);
  for (const auto& set : s.row_level_sets) bytes += bytes_of(set);
  for (const auto& flags : s.row_level_terminal_flags) bytes += bytes_of(flags);
  return bytes;
}

// The timer covers only the reads, not the fork or the pipe. huge chooses whether the buffers are
// advised for 2 MiB pages.
ChildResult floor_run(const std::string& path, bool huge) {
  return run_in_child([&](ChildReport& report) {
    const auto start = Clock::now();
    const FloorResult floor = read_floor(path, huge);
    report.seconds = seconds_since(start);
    report.records = floor.records;
  });
}

ChildResult lowering_run(const std::string& path, int threads) {
  return run_in_child([&](ChildReport& report) {
    ovira_atdb_runtime::ProductionParameters params;
    // Giving every Z from 1 to 30 an abundance makes every element active. timings points into the
    // report, so the phases the lowering records reach the parent through the pipe.
    for (int z = 1; z <= 30; ++z) params.physical_abundances[z] = 1.0e-4;
    ovira_atdb_runtime::LoweringOptions options;
    options.threads = threads;
    options.timings = &report.timings;
    const auto start = Clock::now();
    const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(path, params, options);
    report.seconds = seconds_since(start);
    report.program_records = static_cast<std::int64_t>(storage.program_records.size());
    report.storage_mib = mib(static_cast<double>(storage_bytes(storage)));
    // The record count is parsed from the text after the last '_' in the program's name. With no
    // '_', the whole name is parsed. A non-numeric tail makes stoll throw, which reaches the
    // parent as the child's error.
    report.records = std::stoll(storage.name.substr(storage.name.rfind('_') + 1));
  });
}

// Times and CPU seconds start at 1e300 so the first std::min takes the first run. Peaks start at
// zero and keep the largest seen.
struct Row {
  std::string label;
  std::int64_t records = 0;
  std::int64_t lowered = 0;
  double file_mib = 0.0;
  double floor_s = 1e300;
  double floor_huge_s = 1e300;
  double lower_s = 1e300;
  ovira_atdb_runtime::LoweringTimings phases;
  double floor_rss_mib = 0.0;
  double lower_rss_mib = 0.0;
  double floor_cpu_s = 1e300;
  double lower_cpu_s = 1e300;
  double storage_mib = 0.0;
  std::vector<double> run_ratios;  // lowering / floor of each alternating pair
  // The lowering with every core: best wall time, peak, and the ratios to
  // the floor run of the same round.
  double threaded_s = 1e300;
  double threaded_rss_mib = 0.0;
  std::vector<double> threaded_ratios;
};

// With an even count, the two middle values are averaged: {4, 1, 3, 2} gives 2.5. It needs at
// least one value, which a repeat of at least 1 provides.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int all_cores() {
  // hardware_concurrency may return 0 when the count is unknown. One thread is used then.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void print_rows(const std::vector<Row>& rows) {
  std::printf("\n%-16s %9s %9s %8s %8s %8s %6s %6s %10s %8s %9s %9s %7s\n", "database", "records", "lowered",
              "file MiB", "floor s", "lower s", "ratio", "median", "records/s", "ns/rec", "RSS MiB", "floor RSS",
              "RSS/file");
  for (const Row& r : rows) {
    // ratio is the best lowering over the best floor, while median is the median of the per-round
    // ratios. ns/rec is 1e9 × lower_s / records: 2 s over a million records prints 2000.
    std::printf("%-16s %9lld %9lld %8.1f %8.3f %8.3f %6.2f %6.2f %10.0f %8.0f %9.1f %9.1f %7.2f\n", r.label.c_str(),
                static_cast<long long>(r.records), static_cast<long long>(r.lowered), r.file_mib, r.floor_s, r.lower_s,
                r.lower_s / r.floor_s, median(r.run_ratios), static_cast<double>(r.records) / r.lower_s,
                1e9 * r.lower_s / static_cast<double>(r.records), r.lower_rss_mib, r.floor_rss_mib,
                r.lower_rss_mib / r.file_mib);
  }
  std::printf(
      "\nprocess CPU time (user + system), the floor on huge pages, memory:\n%-16s %9s %9s %6s %9s %6s %11s "
      "%12s\n",
      "database", "floor cpu", "lower cpu", "ratio", "floor THP", "ratio", "program MiB", "program/file");
  for (const Row& r : rows) {
    std::printf("%-16s %9.3f %9.3f %6.2f %9.3f %6.2f %11.1f %12.2f\n", r.label.c_str(), r.floor_cpu_s, r.lower_cpu_s,
                r.lower_cpu_s / r.floor_cpu_s, r.floor_huge_s, r.lower_s / r.floor_huge_s, r.storage_mib,
                r.storage_mib / r.file_mib);
  }
  std::printf("\nlowering with %d threads:\n%-16s %9s %6s %6s %9s\n", all_cores(), "database", "lower s", "ratio",
              "median", "RSS MiB");
  for (const Row& r : rows) {
    std::printf("%-16s %9.3f %6.2f %6.2f %9.1f\n", r.label.c_str(), r.threaded_s, r.threaded_s / r.floor_s,
                median(r.threaded_ratios), r.threaded_rss_mib);
  }
  // The memory goal: the lowering's peak within the returned program's bytes
  // plus a quarter of the file plus 64 MiB.
  std::printf("\nmemory against program + 0.25 x file + 64 MiB, one thread and %d:\n%-16s %11s %9s %9s %9s %9s %9s\n",
              all_cores(), "database", "program MiB", "bound MiB", "peak MiB", "over MiB", "peak all", "over all");
  for (const Row& r : rows) {
    // With 100 MiB of program and a 400 MiB file, the bound is 100 + 100 + 64 = 264 MiB, and a 300
    // MiB peak shows as 36 MiB over.
    const double bound = r.storage_mib + 0.25 * r.file_mib + 64.0;
    std::printf("%-16s %11.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", r.label.c_str(), r.storage_mib, bound, r.lower_rss_mib,
                r.lower_rss_mib - bound, r.threaded_rss_mib, r.threaded_rss_mib - bound);
  }
  // Per layout (labels ending in "-varlen" against the others): the largest
  // database's time per record over the smallest's.
  for (const bool varlen : {false, true}) {
    std::vector<const Row*> group;
    for (const Row& r : rows) {
      // The length test comes first because compare throws when the start position lies past the
      // end of the label.
      const bool is_varlen = r.label.size() >= 7 && r.label.compare(r.label.size() - 7, 7, "-varlen") == 0;
      if (is_varlen == varlen) group.push_back(&r);
    }
    // A layout needs two databases to form a ratio. When all records are equal, minmax_element
    // yields a smallest and largest with the same count, and the group is skipped.
    if (group.size() < 2) continue;
    const auto [smallest, largest] = std::minmax_element(
        group.begin(), group.end(), [](const Row* a, const Row* b) { return a->records < b->records; });
    const Row& small = **smallest;
    const Row& large = **largest;
    if (large.records <= small.records) continue;
    // For example, 100000 records in 0.5 s (5 µs each) against 1000000 in 8 s (8 µs each) prints
    // 1.6; 1.0 would mean time grows in step with records.
    const double per_small = small.lower_s / static_cast<double>(small.records);
    const double per_large = large.lower_s / static_cast<double>(large.records);
    const double cpu_small = small.lower_cpu_s / static_cast<double>(small.records);
    const double cpu_large = large.lower_cpu_s / static_cast<double>(large.records);
    std::printf("\ntime per record, %s / %s: wall %.3f, cpu %.3f\n", large.label.c_str(), small.label.c_str(),
                per_large / per_small, cpu_large / cpu_small);
  }
  std::printf("\nphases of the best lowering run (s):\n%-16s %9s %9s %9s %9s %9s %9s\n", "database", "open+load",
              "pointers", "collect", "layouts", "records", "ordering");
  for (const Row& r : rows) {
    const auto& t = r.phases;
    std::printf("%-16s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", r.label.c_str(), t.open_and_load, t.pointer_table,
                t.record_collection, t.layouts, t.record_lowering, t.identity_ordering);
  }
}

}  // namespace

// The label ends at the first '=', so a path may itself contain '='. A trailing --repeat with no
// value falls through to the usage message. A non-numeric count parses as 0 and is raised to 1.
int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--repeat" && k + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++k]));
    } else if (arg.find('=') != std::string::npos) {
      inputs.emplace_back(arg.substr(0, arg.find('=')), arg.substr(arg.find('=') + 1));
    } else {
      std::fprintf(stderr, "usage: atdb-bench [--repeat K] LABEL=PATH ...\n");
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: atdb-bench [--repeat K] LABEL=PATH ...\n");
    return 2;
  }
  double load[3] = {};
  // The load average is printed at start and end so a reader can judge how busy the machine was
  // during the runs.
  if (getloadavg(load, 3) == 3) std::printf("load average at start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::vector<Row> rows;
  try {
    for (const auto& [label, path] : inputs) {
      Row row;
      row.label = label;
      // file_size throws for a missing path, which lands in the catch below and exits with 1.
      row.file_mib = mib(static_cast<double>(std::filesystem::file_size(path)));
      for (int k = 0; k < repeat; ++k) {
        // Each round runs the floor, the floor on huge pages, the one-thread lowering and the
        // all-core lowering in that order. Both lowerings' ratios divide by this same round's
        // plain floor.
        const ChildResult floor = floor_run(path, false);
        const ChildResult floor_huge = floor_run(path, true);
        const ChildResult lowering = lowering_run(path, 1);
        const ChildResult threaded = lowering_run(path, all_cores());
        row.threaded_s = std::min(row.threaded_s, threaded.report.seconds);
        row.threaded_rss_mib = std::max(row.threaded_rss_mib, threaded.max_rss_kib / 1024.0);
        row.threaded_ratios.push_back(threaded.report.seconds / floor.report.seconds);
        // records, lowered and storage_mib are overwritten each round, so the last round's values
        // are kept.
        row.records = floor.report.records;
        row.lowered = lowering.report.program_records;
        row.floor_rss_mib = std::max(row.floor_rss_mib, floor.max_rss_kib / 1024.0);
        row.lower_rss_mib = std::max(row.lower_rss_mib, lowering.max_rss_kib / 1024.0);
        row.floor_s = std::min(row.floor_s, floor.report.seconds);
        row.run_ratios.push_back(lowering.report.seconds / floor.report.seconds);
        row.floor_huge_s = std::min(row.floor_huge_s, floor_huge.report.seconds);
        row.floor_cpu_s = std::min(row.floor_cpu_s, floor.cpu_seconds);
        row.lower_cpu_s = std::min(row.lower_cpu_s, lowering.cpu_seconds);
        row.storage_mib = lowering.report.storage_mib;
        // The phases are taken from the same run as lower_s, so the phase table describes the
        // fastest one-thread lowering.
        if (lowering.report.seconds < row.lower_s) {
          row.lower_s = lowering.report.seconds;
          row.phases = lowering.report.timings;
        }
        std::printf(
            "%s run %d: floor %.3f s (cpu %.3f s), floor on huge pages %.3f s, lowering %.3f s (cpu %.3f s), %lld "
            "records lowered; with %d threads %.3f s (cpu %.3f s)\n",
            label.c_str(), k + 1, floor.report.seconds, floor.cpu_seconds, floor_huge.report.seconds,
            lowering.report.seconds, lowering.cpu_seconds, static_cast<long long>(row.lowered), all_cores(),
            threaded.report.seconds, threaded.cpu_seconds);
        // Flushing prints each round's line at once rather than when the buffer fills.
        std::fflush(stdout);
      }
      rows.push_back(row);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "atdb-bench: %s\n", e.what());
    return 1;
  }
  print_rows(rows);
  if (getloadavg(load, 3) == 3) std::printf("\nload average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
