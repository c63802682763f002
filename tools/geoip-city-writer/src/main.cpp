// geoip-city-writer: writes a legacy GeoIP City Rev 1 database (IPv4 or IPv6 edition) from
// range CSV files, MaxMind DB files or legacy GeoIP Country databases. Exit status: 0 written, 1
// bad data or I/O failure (nothing written), 2 usage error.
#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "cli_program.h"
#include "conversion.h"
#include "conversion_error.h"
#include "maxmind_db_input.h"

namespace {

using geoip_city_writer::Family;

constexpr const char *kProgram = "geoip-city-writer";

std::string HelpText() {
  const std::string p = kProgram;
  return "Usage: " + p +
         " (--ipv4 | --ipv6) -o OUTPUT.dat [OPTION]... [INPUT]...\n"
         "Write a legacy GeoIP City Rev 1 database (as libGeoIP reads it) from country\n"
         "ranges.\n"
         "\n"
         "An INPUT is a MaxMind DB file (.mmdb), a legacy GeoIP Country database\n"
         "(Debian's /usr/share/GeoIP/GeoIP.dat for --ipv4, GeoIPv6.dat for --ipv6),\n"
         "each told by its content, or range CSV text: one 'first,last,code' line per\n"
         "range, e.g. 1.0.0.0,1.0.0.255,AU, no header line. With no INPUT, or when\n"
         "INPUT is -, read CSV from standard input.\n"
         "\n"
         "Options:\n"
         "  -4, --ipv4                write the IPv4 edition (GEOIP_CITY_EDITION_REV1)\n"
         "  -6, --ipv6                write the IPv6 edition\n"
         "                            (GEOIP_CITY_EDITION_REV1_V6); IPv4 texts a.b.c.d\n"
         "                            stand for ::ffff:a.b.c.d\n"
         "  -o, --output=FILE         write the database to FILE (replaced atomically)\n"
         "      --allow-unknown-codes\n"
         "                            leave ranges whose code libGeoIP does not know out\n"
         "                            of the database (reported on stderr) instead of\n"
         "                            failing\n"
         "      --allow-empty         write a database without records when the input\n"
         "                            holds no range, instead of failing\n"
         "  -i, --info=TEXT           database info text (printable ASCII, at most 90\n"
         "                            bytes)\n"
         "  -v, --verbose             print figures about the written database to stderr\n"
         "      --help                display this help and exit\n"
         "      --version             output version information and exit\n"
         "\n"
         "The output must be a regular file or a new name; a symbolic link is followed\n"
         "and its target replaced atomically, keeping its owner and mode. A link is\n"
         "followed only when it belongs to the user running the writer or to the owner\n"
         "of its directory.\n"
         "\n"
         "The walk of a MaxMind DB file's search tree is bounded by the file's size: at\n"
         "most " +
         std::to_string(geoip_city_writer::kMaxMindWalkStepsPerNode) +
         " steps per node (a node read, or a range copied where the tree shares\n"
         "its IPv4 part with other prefixes; real files take at most 2). A tree past the\n"
         "bound, whose nodes are shared as no real file's are, fails with \"the search\n"
         "tree's walk exceeds its bound\" and nothing is written. A legacy Country\n"
         "database's walk has the same bound (real files take 1 step per node).\n"
         "\n" +
         cli::ExitStatusHelp("the database was written\n",
                             "bad input data, or the output refused or not writable (nothing was\n"
                             "     written)\n",
                             "the command line was not understood\n");
}

// What the command line asks for: the output, the conversion and the inputs.
struct WriterCommandLine {
  cli::Action action = cli::Action::kRun;
  std::string error;  // kUsageError
  std::string output;
  bool verbose = false;
  geoip_city_writer::ConversionOptions options;
  std::vector<std::string> inputs;  // "-" (standard input) when none is named
};

WriterCommandLine UsageError(std::string message) {
  return cli::UsageError<WriterCommandLine>(std::move(message));
}

enum Option : int { kAllowUnknown = 1000, kAllowEmpty, kHelp, kVersion };

const option kOptions[] = {
    {"ipv4", no_argument, nullptr, '4'},
    {"ipv6", no_argument, nullptr, '6'},
    {"output", required_argument, nullptr, 'o'},
    {"allow-unknown-codes", no_argument, nullptr, kAllowUnknown},
    {"allow-empty", no_argument, nullptr, kAllowEmpty},
    {"info", required_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Takes argc/argv as main() received them; never raises for bad input (a usage error is
// Action::kUsageError with its message). Uses getopt_long's global state.
WriterCommandLine ParseCommandLine(int argc, char **argv) {
  WriterCommandLine result;
  std::optional<Family> family;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":46o:i:v", kOptions, nullptr)) != -1) {
    switch (c) {
      case '4':
      case '6': {
        const Family chosen = c == '4' ? Family::kIpv4 : Family::kIpv6;
        if (family && *family != chosen) return UsageError("--ipv4 and --ipv6 exclude each other");
        family = chosen;
        break;
      }
      case 'o': result.output = optarg; break;
      case 'i': result.options.info = optarg; break;
      case 'v': result.verbose = true; break;
      case kAllowUnknown: result.options.allow_unknown_codes = true; break;
      case kAllowEmpty: result.options.allow_empty = true; break;
      case kHelp: result.action = cli::Action::kHelp; return result;
      case kVersion: result.action = cli::Action::kVersion; return result;
      default: return UsageError(cli::GetoptErrorText(c, argv, optind));
    }
  }
  if (!family) return UsageError("choose the edition with --ipv4 or --ipv6");
  if (result.output.empty()) return UsageError("name the output file with -o FILE");
  result.options.family = *family;
  result.inputs.assign(argv + optind, argv + argc);
  if (result.inputs.empty()) result.inputs.emplace_back("-");
  return result;
}

// Writes the database; reports warnings, figures (verbose) and failures on stderr. Gives
// the exit status.
int Convert(const WriterCommandLine &command) {
  geoip_city_writer::RemoveTempFileOnSignals();
  try {
    const auto summary =
        geoip_city_writer::ConvertFiles(command.inputs, command.output, command.options);
    for (const auto &warning : summary.warnings) cli::Say(stderr, kProgram, "warning: " + warning);
    if (command.verbose) {
      cli::Say(stderr, kProgram,
               command.output + ": " + std::to_string(summary.ranges) + " ranges, " +
                   std::to_string(summary.segments) + " segments, " +
                   std::to_string(summary.nodes) + " nodes, " + std::to_string(summary.countries) +
                   " countries, " + std::to_string(summary.file_bytes) + " bytes");
    }
  } catch (const geoip_city_writer::ConversionError &error) {
    for (const auto &message : error.Messages()) cli::Say(stderr, kProgram, message);
    cli::Say(stderr, kProgram, command.output + " not written");
    return cli::kExitFailure;
  } catch (const std::bad_alloc &) {
    cli::Say(stderr, kProgram, "out of memory; " + command.output + " not written");
    return cli::kExitFailure;
  }
  return cli::kExitSuccess;
}

}  // namespace

int main(int argc, char **argv) {
  const WriterCommandLine command = ParseCommandLine(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, GEOIP_CITY_WRITER_VERSION,
                                     HelpText(), command.error);
  }
  return Convert(command);
}
