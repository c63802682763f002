// geoip-city-refresh: keeps the plugin's legacy City databases current from the MaxMind DB
// file of the vendor's update client (refresh), and tells how old they are (status).
// Settings come from options, else from the environment (the systemd unit reads
// /etc/default/abnormal-login), else from the built-in defaults.
#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "atomic_file.h"
#include "conversion_error.h"
#include "paths.h"
#include "refresh.h"
#include "refresh_status.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char *kProgram = "geoip-city-refresh";
constexpr const char *kDefaultCity = "/var/lib/GeoIP/GeoLite2-City.mmdb";
constexpr const char *kDefaultCountry = "/var/lib/GeoIP/GeoLite2-Country.mmdb";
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

void PrintHelp() {
  const std::string output_dir = DirectoryOf(abnormal_login::kGeoIpV4Path);
  std::cout
      << "Usage: " << kProgram << " refresh [OPTION]...\n"
      << "  or:  " << kProgram << " status [OPTION]...\n"
      << "Keep the abnormal_login plugin's GeoIP City databases (GeoLiteCity.dat and\n"
      << "GeoLiteCityv6.dat) current from the MaxMind DB file of the vendor's update client.\n"
      << "\n"
      << "Commands:\n"
      << "  refresh    write both databases from the City file or, when there is none, the\n"
      << "             Country file; each is replaced atomically, and both stay as they\n"
      << "             were when the input is missing, damaged or gives a database much\n"
      << "             smaller than the current one\n"
      << "  status     tell when each database was written and how old its data is; warn\n"
      << "             when it is missing, unreadable or older than the maximum age\n"
      << "\n"
      << "Options:\n"
      << "  -c, --city=FILE         the City input (default: $ABNORMAL_LOGIN_GEOIP_CITY, else\n"
      << "                          " << kDefaultCity << ")\n"
      << "  -C, --country=FILE      the Country input, used when FILE of --city does not\n"
      << "                          exist (default: $ABNORMAL_LOGIN_GEOIP_COUNTRY, else\n"
      << "                          " << kDefaultCountry << ")\n"
      << "  -d, --output-dir=DIR    where the two databases are (default: " << output_dir << ")\n"
      << "      --min-size=PERCENT  refresh: refuse a new database smaller than PERCENT of\n"
      << "                          the current file, 0 for any size (default:\n"
      << "                          $ABNORMAL_LOGIN_GEOIP_MIN_SIZE_PERCENT, else "
      << kDefaultMinSizePercent << ")\n"
      << "      --max-age=DAYS      status: warn when the data is older than DAYS days\n"
      << "                          (default: $ABNORMAL_LOGIN_GEOIP_MAX_AGE_DAYS, else "
      << kDefaultMaxAgeDays << ")\n"
      << "  -h, --help              display this help and exit\n"
      << "  -V, --version           output version information and exit\n"
      << "\n"
      << "The age of a database is that of its data: the build date of the MaxMind DB file\n"
      << "it was written from, which refresh writes into its info text.\n"
      << "\n"
      << "Exit status:\n"
      << "  0  refresh: both databases written; status: both present and not too old\n"
      << "  1  refresh: nothing written (the reason on stderr); status: a warning\n"
      << "  2  the command line was not understood\n";
}

[[noreturn]] void UsageError(const std::string &message) {
  std::cerr << kProgram << ": " << message << "\n"
            << "Try '" << kProgram << " --help' for more information.\n";
  std::exit(kExitUsage);
}

long NumberOption(const std::string &name, const std::string &text, long most) {
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > most)
    UsageError(name + " takes a whole number from 0 to " + std::to_string(most) + ", not '" + text +
               "'");
  return value;
}

int Refresh(const geoip_city_writer::RefreshSettings &settings) {
  geoip_city_writer::RemoveTempFileOnSignals();
  try {
    const auto result = geoip_city_writer::RefreshDatabases(settings);
    for (const auto &warning : result.warnings)
      std::cerr << kProgram << ": warning: " << warning << "\n";
    std::cout << kProgram << ": wrote " << settings.ipv4_output << " (" << result.ipv4_bytes
              << " bytes) and " << settings.ipv6_output << " (" << result.ipv6_bytes
              << " bytes) from " << result.input << ": " << result.info << "\n";
  } catch (const geoip_city_writer::ConversionError &error) {
    for (const auto &message : error.Messages()) std::cerr << kProgram << ": " << message << "\n";
    std::cerr << kProgram << ": " << settings.ipv4_output << " and " << settings.ipv6_output
              << " not refreshed\n";
    return kExitFailed;
  } catch (const std::bad_alloc &) {
    std::cerr << kProgram << ": out of memory; the databases stay as they are\n";
    return kExitFailed;
  }
  return 0;
}

int Status(const geoip_city_writer::RefreshSettings &settings, long max_age_days) {
  using geoip_city_writer::Family;
  const auto report = geoip_city_writer::DescribeStatus(
      {geoip_city_writer::ReadDatabaseStatus(settings.ipv4_output, Family::kIpv4),
       geoip_city_writer::ReadDatabaseStatus(settings.ipv6_output, Family::kIpv6)},
      static_cast<std::int64_t>(std::time(nullptr)), max_age_days);
  for (const auto &line : report.lines) std::cout << line << "\n";
  for (const auto &warning : report.warnings)
    std::cout << kProgram << ": warning: " << warning << "\n";
  return report.warnings.empty() ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
  enum : int { kMinSize = 1000, kMaxAge };
  static const option kOptions[] = {
      {"city", required_argument, nullptr, 'c'},
      {"country", required_argument, nullptr, 'C'},
      {"output-dir", required_argument, nullptr, 'd'},
      {"min-size", required_argument, nullptr, kMinSize},
      {"max-age", required_argument, nullptr, kMaxAge},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };

  geoip_city_writer::RefreshSettings settings;
  settings.city_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_CITY", kDefaultCity);
  settings.country_input = FromEnvironment("ABNORMAL_LOGIN_GEOIP_COUNTRY", kDefaultCountry);
  settings.ipv4_output = abnormal_login::kGeoIpV4Path;
  settings.ipv6_output = abnormal_login::kGeoIpV6Path;
  std::string min_size = FromEnvironment("ABNORMAL_LOGIN_GEOIP_MIN_SIZE_PERCENT",
                                         std::to_string(kDefaultMinSizePercent));
  std::string max_age =
      FromEnvironment("ABNORMAL_LOGIN_GEOIP_MAX_AGE_DAYS", std::to_string(kDefaultMaxAgeDays));

  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":c:C:d:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'c': settings.city_input = optarg; break;
      case 'C': settings.country_input = optarg; break;
      case 'd':
        settings.ipv4_output = std::string(optarg) + "/GeoLiteCity.dat";
        settings.ipv6_output = std::string(optarg) + "/GeoLiteCityv6.dat";
        break;
      case kMinSize: min_size = optarg; break;
      case kMaxAge: max_age = optarg; break;
      case 'h': PrintHelp(); return 0;
      case 'V':
        std::cout << kProgram << " (abnormal_login) " << GEOIP_CITY_WRITER_VERSION << "\n";
        return 0;
      case ':': UsageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
      default: UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind >= argc) UsageError("no command given (refresh or status)");
  const std::string command = argv[optind++];
  if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  settings.min_size_ratio = static_cast<double>(NumberOption("--min-size", min_size, 100)) / 100.0;
  const long max_age_days = NumberOption("--max-age", max_age, kMostDays);
  if (command == "refresh") return Refresh(settings);
  if (command == "status") return Status(settings, max_age_days);
  UsageError("unknown command '" + command + "' (refresh or status)");
}
