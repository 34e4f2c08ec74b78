// ovira-atdb synth: write a synthetic atomic database of a given record count
// for benchmarks and scale tests.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "commands.hpp"
#include "generate/atomic_output_file.hpp"
#include "generate/synth_database.hpp"
#include "option_checks.hpp"
#include "progress.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Defaults: one million records, seed 1 and the fixed layout; --out and --records are required
// anyway.
struct SynthCommandOptions {
  std::string out;
  std::int64_t records = 1000000;
  std::uint64_t seed = 1;
  SynthLayout layout = SynthLayout::fixed;
  bool quiet = false;
};

// "{a,b}": the choices of a name-to-value option as a user writes them, for
// its help line (CLI11 would show its internal mapping).
template <typename Value>
std::string choices_text(const std::map<std::string, Value>& choices) {
  // std::map iterates its keys in sorted order, so {"fixed", "varlen"} gives "{fixed,varlen}"
  // whatever order the map was built in.
  std::string text;
  for (const auto& [name, value] : choices) {
    text += (text.empty() ? "{" : ",") + name;
  }
  return text + "}";
}

}  // namespace

void add_synth_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<SynthCommandOptions>();
  auto* cmd = app.add_subcommand("synth", "Write a synthetic atdb.fits of all 30 elements with N records.");
  cmd->add_option("--out", options->out, "atdb.fits to write (replaced only once complete)")->required();
  cmd->add_option("--records", options->records,
                  "exact number of records, at least " + std::to_string(synth_minimum_records()) +
                      ": the smallest database that still holds every ion of the 30 elements (495\n"
                      "ions, 6 levels per bound ion with their continua, lines and rate records)")
      ->required()
      ->check(whole_number_check(synth_minimum_records(), 2000000000));
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line on a terminal");
  cmd->add_option("--seed", options->seed, "seed of the invented values (default 1)");
  const std::map<std::string, SynthLayout> layouts{{"fixed", SynthLayout::fixed}, {"varlen", SynthLayout::varlen}};
  cmd->add_option("--layout", options->layout,
                  "fixed: rows of fixed repeat; varlen: one variable-length row per record (default fixed)")
      ->transform(CLI::CheckedTransformer(layouts, CLI::ignore_case))
      ->option_text(choices_text(layouts));
  cmd->callback([options, &exit_code] {
    try {
      const auto start = std::chrono::steady_clock::now();
      {
        // Generation and writing are one call: the line names the work until it returns.
        Progress progress(options->quiet, "records");
        // One update at 0 before the single generate-and-write call, as the comment above
        // explains.
        progress.update(0, options->records, "writing " + options->out);
        // Writing goes to the temporary path, and commit runs only after write_synth_database
        // returns. An exception therefore skips the commit, so, per the option's help, --out is
        // not replaced by a partial file.
        AtomicOutputFile out(options->out);
        write_synth_database(out.temporary_path(), {options->records, options->seed, options->layout});
        out.commit();
      }
      // The time covers generation, writing and commit, but not the printing that follows.
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
      std::printf("wrote %s: %lld records, %lld bytes, %.2f s\n", options->out.c_str(),
                  static_cast<long long>(options->records),
                  static_cast<long long>(std::filesystem::file_size(options->out)), seconds.count());
      exit_code = finish_stdout(0);
    } catch (const std::exception& e) {
      // Every error is prefixed with the output path, since the message may not name it.
      report_error(options->out + ": " + e.what());
      exit_code = 1;
    }
  });
}

}  // namespace ovira_tool
