// geoip-city-writer: writes a legacy GeoIP City Rev 1 database (IPv4 or IPv6 edition) from
// range CSV files or MaxMind DB files. Exit status: 0 written, 1 bad data or I/O failure (nothing
// written), 2 usage error.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "conversion.h"
#include "conversion_error.h"

namespace {

constexpr int kExitBadData = 1;
constexpr int kExitUsage = 2;
constexpr const char *kProgram = "geoip-city-writer";

void PrintHelp() {
  std::cout
      << "Usage: " << kProgram << " (--ipv4 | --ipv6) -o OUTPUT.dat [OPTION]... [INPUT]...\n"
      << "Write a legacy GeoIP City Rev 1 database (as libGeoIP reads it) from country ranges.\n"
      << "\n"
      << "An INPUT is a MaxMind DB file (.mmdb, told by its content) or range CSV text:\n"
      << "one 'first,last,code' line per range, e.g. 1.0.0.0,1.0.0.255,AU, no header line.\n"
      << "With no INPUT, or when INPUT is -, read CSV from standard input.\n"
      << "\n"
      << "Options:\n"
      << "  -4, --ipv4                write the IPv4 edition (GEOIP_CITY_EDITION_REV1)\n"
      << "  -6, --ipv6                write the IPv6 edition (GEOIP_CITY_EDITION_REV1_V6);\n"
      << "                            IPv4 texts a.b.c.d stand for ::ffff:a.b.c.d\n"
      << "  -o, --output=FILE         write the database to FILE (replaced atomically)\n"
      << "      --allow-unknown-codes leave ranges whose code libGeoIP does not know out of\n"
      << "                            the database (reported on stderr) instead of failing\n"
      << "      --allow-empty         write a database without records when the input holds\n"
      << "                            no range, instead of failing\n"
      << "  -i, --info=TEXT           database info text (printable ASCII, at most 90 bytes)\n"
      << "  -v, --verbose             print figures about the written database to stderr\n"
      << "      --help                display this help and exit\n"
      << "      --version             output version information and exit\n"
      << "\n"
      << "The output must be a regular file or a new name; a symbolic link is followed and\n"
      << "its target replaced atomically, keeping its owner and mode. A link is followed only\n"
      << "when it belongs to the user running the writer or to the owner of its directory.\n"
      << "\n"
      << "Exit status:\n"
      << "  0  the database was written\n"
      << "  1  bad input data, or the output refused or not writable (nothing was written)\n"
      << "  2  the command line was not understood\n";
}

[[noreturn]] void UsageError(const std::string &message) {
  std::cerr << kProgram << ": " << message << "\n"
            << "Try '" << kProgram << " --help' for more information.\n";
  std::exit(kExitUsage);
}

}  // namespace

int main(int argc, char **argv) {
  using geoip_city_writer::Family;
  enum : int { kAllowUnknown = 1000, kAllowEmpty, kHelp, kVersion };
  static const option kOptions[] = {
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

  std::optional<Family> family;
  std::string output;
  bool verbose = false;
  geoip_city_writer::ConversionOptions options;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":46o:i:v", kOptions, nullptr)) != -1) {
    switch (c) {
      case '4':
      case '6': {
        const Family chosen = c == '4' ? Family::kIpv4 : Family::kIpv6;
        if (family && *family != chosen) UsageError("--ipv4 and --ipv6 exclude each other");
        family = chosen;
        break;
      }
      case 'o': output = optarg; break;
      case 'i': options.info = optarg; break;
      case 'v': verbose = true; break;
      case kAllowUnknown: options.allow_unknown_codes = true; break;
      case kAllowEmpty: options.allow_empty = true; break;
      case kHelp: PrintHelp(); return 0;
      case kVersion:
        std::cout << kProgram << " (abnormal_login) " << GEOIP_CITY_WRITER_VERSION << "\n";
        return 0;
      case ':': UsageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
      default: UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (!family) UsageError("choose the edition with --ipv4 or --ipv6");
  if (output.empty()) UsageError("name the output file with -o FILE");
  options.family = *family;

  std::vector<std::string> inputs(argv + optind, argv + argc);
  if (inputs.empty()) inputs.emplace_back("-");

  geoip_city_writer::RemoveTempFileOnSignals();
  try {
    const auto summary = geoip_city_writer::ConvertFiles(inputs, output, options);
    for (const auto &warning : summary.warnings)
      std::cerr << kProgram << ": warning: " << warning << "\n";
    if (verbose) {
      std::cerr << kProgram << ": " << output << ": " << summary.ranges << " ranges, "
                << summary.segments << " segments, " << summary.nodes << " nodes, "
                << summary.countries << " countries, " << summary.file_bytes << " bytes\n";
    }
  } catch (const geoip_city_writer::ConversionError &error) {
    for (const auto &message : error.Messages()) std::cerr << kProgram << ": " << message << "\n";
    std::cerr << kProgram << ": " << output << " not written\n";
    return kExitBadData;
  } catch (const std::bad_alloc &) {
    std::cerr << kProgram << ": out of memory; " << output << " not written\n";
    return kExitBadData;
  }
  return 0;
}
