// geoip-city-refresh: keeps the plugin's legacy City databases current from the MaxMind DB
// file of the vendor's update client or, without one, from Debian's legacy Country data
// (refresh), and tells how old they are (status).
// Settings come from options, else from the environment (the systemd unit reads
// /etc/default/abnormal-login), else from the built-in defaults.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "cli_program.h"
#include "conversion_error.h"
#include "decimal_number.h"
#include "history_format/paths.h"
#include "maxmind_db_input.h"
#include "refresh.h"
#include "refresh_status.h"

namespace {

constexpr const char *kProgram = "geoip-city-refresh";
constexpr const char *kDefaultCity = "/var/lib/GeoIP/GeoLite2-City.mmdb";
constexpr const char *kDefaultCountry = "/var/lib/GeoIP/GeoLite2-Country.mmdb";
constexpr const char *kDefaultLegacy = "/usr/share/GeoIP/GeoIP.dat";
constexpr const char *kDefaultLegacyV6 = "/usr/share/GeoIP/GeoIPv6.dat";
// The record of the databases written, under the root of the plugin's paths.
constexpr const char *kRecordUnderRoot = "/var/lib/abnormal-login/geoip-city-refresh.written";
constexpr long kDefaultMinSizePercent = 50;
constexpr long kDefaultMaxAgeDays = 30;
constexpr long kMostDays = 100000;

std::string FromEnvironment(const char *name, const std::string &fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string DirectoryOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The default record: under the same root as the plugin's databases.
std::string DefaultRecordPath() {
  const std::string ipv4 = abnormal_login::kGeoIpV4Path;
  const std::size_t under_root = std::strlen(abnormal_login::kGeoIpV4UnderRoot);
  return ipv4.substr(0, ipv4.size() - under_root) + kRecordUnderRoot;
}

std::string HelpText() {
  const std::string p = kProgram;
  const std::string output_dir = DirectoryOf(abnormal_login::kGeoIpV4Path);
  return "Usage: " + p + " refresh [OPTION]...\n" + "  or:  " + p +
         " status [OPTION]...\n"
         "Keep the abnormal_login plugin's GeoIP City databases (GeoLiteCity.dat and\n"
         "GeoLiteCityv6.dat) current from the best country data on the machine: the\n"
         "MaxMind DB files of the vendor's update client (geoipupdate), else Debian's\n"
         "legacy Country databases (package geoip-database).\n"
         "\n"
         "Commands:\n"
         "  refresh    write both databases from the City file, else the Country file,\n"
         "             else the pair of legacy Country files; both new files are\n"
         "             written and synced before either is renamed into place, and\n"
         "             both stay as they were when the input is damaged, past the\n"
         "             writer's bound of " +
         std::to_string(geoip_city_writer::kMaxMindWalkStepsPerNode) +
         " steps per search-tree node, or gives a\n"
         "             database much smaller than the current one, or when the file\n"
         "             system has no room for both; the legacy data replaces only\n"
         "             databases written from it; no input at all changes nothing\n"
         "             and is no failure\n"
         "  status     tell when each database was written and how old its data is;\n"
         "             warn when it is missing, unreadable or older than the maximum age\n"
         "\n"
         "Options:\n"
         "  -c, --city=FILE         the City input (default: $ABNORMAL_LOGIN_GEOIP_CITY,\n"
         "                          else " +
         kDefaultCity +
         ")\n"
         "  -C, --country=FILE      the Country input, used when FILE of --city does not\n"
         "                          exist (default: $ABNORMAL_LOGIN_GEOIP_COUNTRY, else\n"
         "                          " +
         kDefaultCountry +
         ")\n"
         "  -l, --legacy=FILE       the legacy IPv4 Country input, used when neither\n"
         "                          MaxMind DB file exists (default:\n"
         "                          $ABNORMAL_LOGIN_GEOIP_LEGACY, else\n"
         "                          " +
         kDefaultLegacy +
         ")\n"
         "  -L, --legacy-v6=FILE    its IPv6 half (default:\n"
         "                          $ABNORMAL_LOGIN_GEOIP_LEGACY_V6, else\n"
         "                          " +
         kDefaultLegacyV6 +
         ")\n"
         "  -d, --output-dir=DIR    where the two databases are (default:\n"
         "                          " +
         output_dir +
         ")\n"
         "  -r, --record=FILE       refresh: note the databases written in FILE, so that\n"
         "                          purging the package removes those and no others\n"
         "                          (default without --output-dir:\n"
         "                          " +
         DefaultRecordPath() +
         ";\n"
         "                          with it, none)\n"
         "      --min-size=PERCENT  refresh: refuse a new database smaller than PERCENT\n"
         "                          of the current file, 0 for any size (default:\n"
         "                          $ABNORMAL_LOGIN_GEOIP_MIN_SIZE_PERCENT, else " +
         std::to_string(kDefaultMinSizePercent) +
         ")\n"
         "      --max-age=DAYS      status: warn when the data is older than DAYS days\n"
         "                          (default: $ABNORMAL_LOGIN_GEOIP_MAX_AGE_DAYS,\n"
         "                          else " +
         std::to_string(kDefaultMaxAgeDays) +
         ")\n"
         "  -h, --help              display this help and exit\n"
         "  -V, --version           output version information and exit\n"
         "\n"
         "The age of a database is that of its data: the build date of the MaxMind DB\n"
         "file it was written from, or the date in the legacy file's info text, which\n"
         "refresh writes into its info text. Debian's legacy data is old (Debian 12's\n"
         "geoip-database holds MaxMind's data of 2019-12-24) and names countries only.\n"
         "Current data: install geoipupdate, put the AccountID and LicenseKey of a free\n"
         "MaxMind account into /etc/GeoIP.conf with EditionIDs GeoLite2-City, and run\n"
         "geoipupdate; the next refresh reads /var/lib/GeoIP/GeoLite2-City.mmdb.\n"
         "\n" +
         cli::ExitStatusHelp(
             "refresh: both databases written, or nothing to do (no input, or\n"
             "     only legacy data and databases not written from it); status: both\n"
             "     present and not too old\n",
             "refresh: nothing written (the reason on stderr); status: a warning\n",
             "the command line was not understood\n");
}

std::string NumberError(const std::string &name, const std::string &text, long most) {
  return name + " takes a whole number from 0 to " + std::to_string(most) + ", not '" + text + "'";
}

enum class Command { kRefresh, kStatus };

// What the command line asks for: the command and its settings.
struct RefreshCommandLine {
  cli::Action action = cli::Action::kRun;
  std::string error;  // kUsageError
  Command command = Command::kRefresh;
  geoip_city_writer::RefreshSettings settings;
  long max_age_days = kDefaultMaxAgeDays;
};

RefreshCommandLine UsageError(std::string message) {
  return cli::UsageError<RefreshCommandLine>(std::move(message));
}

int Refresh(const geoip_city_writer::RefreshSettings &settings) {
  using geoip_city_writer::RefreshOutcome;
  geoip_city_writer::RemoveTempFileOnSignals();
  try {
    const auto result = geoip_city_writer::RefreshDatabases(settings);
    if (result.outcome != RefreshOutcome::kWritten) {
      cli::Say(stdout, kProgram, result.note);
      return cli::kExitSuccess;
    }
    for (const auto &warning : result.warnings) cli::Say(stderr, kProgram, "warning: " + warning);
    cli::Say(stdout, kProgram,
             "wrote " + settings.ipv4_output + " (" + std::to_string(result.ipv4_bytes) +
                 " bytes) and " + settings.ipv6_output + " (" + std::to_string(result.ipv6_bytes) +
                 " bytes) from " + result.input + ": " + result.info);
    if (result.info.rfind(geoip_city_writer::kLegacyCountryType, 0) == 0) {
      cli::Say(stdout, kProgram,
               "note: legacy Country data: countries only, no longer updated by MaxMind "
               "(Debian 12's geoip-database holds data of 2019-12-24, whatever date its info "
               "text names); for current data set up geoipupdate with a free MaxMind "
               "account (see geoip-city-refresh --help)");
    }
  } catch (const geoip_city_writer::PartialRefreshError &error) {
    for (const auto &message : error.Messages()) cli::Say(stderr, kProgram, message);
    cli::Say(stderr, kProgram,
             settings.ipv4_output + " refreshed, " + settings.ipv6_output +
                 " not refreshed: the two now come from different inputs; refresh again");
    return cli::kExitFailure;
  } catch (const geoip_city_writer::ConversionError &error) {
    for (const auto &message : error.Messages()) cli::Say(stderr, kProgram, message);
    cli::Say(stderr, kProgram,
             settings.ipv4_output + " and " + settings.ipv6_output + " not refreshed");
    return cli::kExitFailure;
  } catch (const std::bad_alloc &) {
    cli::Say(stderr, kProgram, "out of memory; the databases stay as they are");
    return cli::kExitFailure;
  }
  return cli::kExitSuccess;
}

int Status(const geoip_city_writer::RefreshSettings &settings, long max_age_days) {
  using geoip_city_writer::Family;
  const auto report = geoip_city_writer::DescribeStatus(
      {geoip_city_writer::ReadDatabaseStatus(settings.ipv4_output, Family::kIpv4),
       geoip_city_writer::ReadDatabaseStatus(settings.ipv6_output, Family::kIpv6)},
      static_cast<std::int64_t>(std::time(nullptr)), max_age_days);
  for (const auto &line : report.lines) std::fputs((line + "\n").c_str(), stdout);
  for (const auto &warning : report.warnings) cli::Say(stdout, kProgram, "warning: " + warning);
  return report.warnings.empty() ? cli::kExitSuccess : cli::kExitFailure;
}

// The inputs and outputs before the options: from the environment, else the defaults.
geoip_city_writer::RefreshSettings DefaultSettings() {
  geoip_city_writer::RefreshSettings settings;
  settings.city_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_CITY", kDefaultCity);
  settings.country_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_COUNTRY", kDefaultCountry);
  settings.legacy_ipv4_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_LEGACY", kDefaultLegacy);
  settings.legacy_ipv6_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_LEGACY_V6", kDefaultLegacyV6);
  settings.record_path = DefaultRecordPath();
  settings.ipv4_output = abnormal_login::kGeoIpV4Path;
  settings.ipv6_output = abnormal_login::kGeoIpV6Path;
  return settings;
}

// The texts of --min-size and --max-age (or their variables) checked into `result`, then
// the command. Gives the usage error, or nothing.
std::optional<std::string> ReadNumbersAndCommand(const std::string &min_size,
                                                 const std::string &max_age,
                                                 const std::string &command,
                                                 RefreshCommandLine &result) {
  const auto min_size_percent = cli::ParseDecimal(min_size, 100);
  if (!min_size_percent) return NumberError("--min-size", min_size, 100);
  result.settings.min_size_ratio = static_cast<double>(*min_size_percent) / 100.0;
  const auto max_age_days = cli::ParseDecimal(max_age, kMostDays);
  if (!max_age_days) return NumberError("--max-age", max_age, kMostDays);
  result.max_age_days = *max_age_days;
  if (command == "refresh") {
    result.command = Command::kRefresh;
  } else if (command == "status") {
    result.command = Command::kStatus;
  } else {
    return "unknown command '" + command + "' (refresh or status)";
  }
  return std::nullopt;
}

enum Option : int { kMinSize = 1000, kMaxAge };

const option kOptions[] = {
    {"city", required_argument, nullptr, 'c'},
    {"country", required_argument, nullptr, 'C'},
    {"legacy", required_argument, nullptr, 'l'},
    {"legacy-v6", required_argument, nullptr, 'L'},
    {"record", required_argument, nullptr, 'r'},
    {"output-dir", required_argument, nullptr, 'd'},
    {"min-size", required_argument, nullptr, kMinSize},
    {"max-age", required_argument, nullptr, kMaxAge},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Takes argc/argv as main() received them: the settings from the options, else from the
// environment, else the defaults. Never raises for bad input (a usage error is
// Action::kUsageError with its message). Uses getopt_long's global state.
RefreshCommandLine ParseCommandLine(int argc, char **argv) {
  RefreshCommandLine result;
  geoip_city_writer::RefreshSettings &settings = result.settings;
  settings = DefaultSettings();
  std::string min_size = FromEnvironment("ABNORMAL_LOGIN_GEOIP_MIN_SIZE_PERCENT",
                                         std::to_string(kDefaultMinSizePercent));
  std::string max_age =
      FromEnvironment("ABNORMAL_LOGIN_GEOIP_MAX_AGE_DAYS", std::to_string(kDefaultMaxAgeDays));

  std::optional<std::string> record;
  bool output_dir_given = false;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":c:C:l:L:d:r:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'c': settings.city_input = optarg; break;
      case 'C': settings.country_input = optarg; break;
      case 'l': settings.legacy_ipv4_input = optarg; break;
      case 'L': settings.legacy_ipv6_input = optarg; break;
      case 'r': record = optarg; break;
      case 'd':
        settings.ipv4_output = std::string(optarg) + "/GeoLiteCity.dat";
        settings.ipv6_output = std::string(optarg) + "/GeoLiteCityv6.dat";
        output_dir_given = true;
        break;
      case kMinSize: min_size = optarg; break;
      case kMaxAge: max_age = optarg; break;
      case 'h': result.action = cli::Action::kHelp; return result;
      case 'V': result.action = cli::Action::kVersion; return result;
      default: return UsageError(cli::GetoptErrorText(c, argv, optind));
    }
  }
  // Databases elsewhere than the plugin's are none of the package's: no record unless asked.
  if (record) {
    settings.record_path = *record;
  } else if (output_dir_given) {
    settings.record_path.clear();
  }
  if (optind >= argc) return UsageError("no command given (refresh or status)");
  const std::string command = argv[optind++];
  if (optind < argc) return UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  const auto error = ReadNumbersAndCommand(min_size, max_age, command, result);
  if (error) return UsageError(*error);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  const RefreshCommandLine command = ParseCommandLine(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, GEOIP_CITY_WRITER_VERSION,
                                     HelpText(), command.error);
  }
  if (command.command == Command::kStatus) return Status(command.settings, command.max_age_days);
  return Refresh(command.settings);
}
