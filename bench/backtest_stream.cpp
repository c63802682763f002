// The realistic input of the backtest benchmark, made the same for the same seed:
//
//   backtest_stream --geoip-csv [--ranges=N] [--seed=S]   N IPv4 ranges (default 346,399)
//                                                          as the writer's CSV, most of
//                                                          the address space, gaps left
//   backtest_stream --events=N [--users=U] [--seed=S]     N login events as JSON Lines
//
// The events: U users (default 5,000) with 1 to 5 usual sources each (an address and a
// token) and now and then a new one, times over one year in order, about 10 % without a
// token, a few through the relay service and a few from local addresses.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kStart = 1704067200;  // 2024-01-01T00:00:00Z
constexpr uint64_t kYear = 365 * 24 * 60 * 60;
constexpr uint32_t kFirstAddress = 0x01000000;  // 1.0.0.0
constexpr uint32_t kLastAddress = 0xDFFFFFFF;   // 223.255.255.255
const char *const kCountries[] = {"US", "DE", "FR", "GB", "JP", "CN", "BR", "IN", "RU", "NL",
                                  "SE", "NO", "FI", "DK", "PL", "IT", "ES", "PT", "CA", "MX",
                                  "AU", "NZ", "KR", "TW", "SG", "ZA", "EG", "NG", "AR", "CL",
                                  "CO", "PE", "TR", "IR", "IL", "SA", "AE", "UA", "CZ", "AT",
                                  "CH", "BE", "IE", "HU", "RO", "GR", "TH", "VN", "ID", "PH"};

std::string Dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

void WriteRanges(uint64_t count, std::mt19937_64 &random) {
  const uint64_t span = kLastAddress - kFirstAddress;
  const uint64_t mean = span / count;
  std::uniform_int_distribution<uint64_t> length(1, mean * 2 * 9 / 10);
  std::uniform_int_distribution<size_t> country(0, std::size(kCountries) - 1);
  uint64_t next = kFirstAddress;
  for (uint64_t i = 0; i < count && next <= kLastAddress; ++i) {
    const uint64_t last = std::min<uint64_t>(next + length(random) - 1, kLastAddress);
    std::printf("%s,%s,%s\n", Dotted(static_cast<uint32_t>(next)).c_str(),
                Dotted(static_cast<uint32_t>(last)).c_str(), kCountries[country(random)]);
    next = last + 1 + (random() % 10 == 0 ? mean : 0);  // a gap now and then: no record
  }
}

struct Source {
  std::string ip;
  std::string token;
};

std::string PublicAddress(std::mt19937_64 &random) {
  for (;;) {
    const uint32_t address =
        kFirstAddress + static_cast<uint32_t>(random() % (kLastAddress - kFirstAddress));
    const uint32_t a = address >> 24;
    const uint32_t b = (address >> 16) & 0xFF;
    if (a == 10 || a == 127 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) ||
        (a == 169 && b == 254)) {
      continue;
    }
    return Dotted(address);
  }
}

std::string Token(std::mt19937_64 &random) {
  char text[24];
  std::snprintf(text, sizeof text, "tk-%012" PRIx64, random() & 0xFFFFFFFFFFFF);
  return text;
}

void WriteEvents(uint64_t count, uint64_t users, std::mt19937_64 &random) {
  std::vector<std::vector<Source>> sources(users);
  for (auto &own : sources) {
    const size_t usual = 1 + random() % 5;
    for (size_t i = 0; i < usual; ++i) own.push_back({PublicAddress(random), Token(random)});
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t user = random() % users;
    const uint64_t time = kStart + i * kYear / count;
    std::vector<Source> &own = sources[user];
    Source source = own[random() % own.size()];
    const unsigned roll = static_cast<unsigned>(random() % 1000);
    if (roll < 20) {  // a new source, kept as usual from now on half of the time
      source = {PublicAddress(random), Token(random)};
      if (roll < 10 && own.size() < 8) own.push_back(source);
    } else if (roll < 25) {
      source.ip =
          "192.168." + std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
    }
    const bool tokenless = random() % 10 == 0;
    const bool relay = random() % 500 == 0;
    std::printf(
        "{\"TYPE\":\"login\",\"HOST\":\"nas01\",\"UNIXTIME\":\"%" PRIu64
        "\",\"ARGS\":{\"USER\":\"user%" PRIu64 "\",\"UID\":\"%" PRIu64
        "\",\"IP\":\"%s\"%s%s%s,\"PROTOCOL\":\"%s\",\"USERAGENT\":\"Mozilla/5.0 (X11; Linux "
        "x86_64)\"}}\n",
        time, user, 10000 + user, source.ip.c_str(), tokenless ? "" : ",\"TOKEN\":\"",
        tokenless ? "" : source.token.c_str(), tokenless ? "" : "\"",
        random() % 2 == 0 ? "SMB" : "HTTPS");
    if (relay) {
      // The same login once more through the relay service.
      std::printf("{\"TYPE\":\"login\",\"HOST\":\"nas01\",\"UNIXTIME\":\"%" PRIu64
                  "\",\"ARGS\":{\"USER\":\"user%" PRIu64 "\",\"UID\":\"%" PRIu64
                  "\",\"IP\":\"%s\",\"ISRELAYPATH\":\"YES\"}}\n",
                  time, user, 10000 + user, PublicAddress(random).c_str());
      ++i;
    }
  }
}

uint64_t Number(const char *text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char **argv) {
  uint64_t seed = 1;
  uint64_t ranges = 346399;
  uint64_t events = 0;
  uint64_t users = 5000;
  bool geoip = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--geoip-csv") == 0) {
      geoip = true;
    } else if (std::strncmp(arg, "--ranges=", 9) == 0) {
      ranges = Number(arg + 9);
    } else if (std::strncmp(arg, "--events=", 9) == 0) {
      events = Number(arg + 9);
    } else if (std::strncmp(arg, "--users=", 8) == 0) {
      users = Number(arg + 8);
    } else if (std::strncmp(arg, "--seed=", 7) == 0) {
      seed = Number(arg + 7);
    } else {
      std::fprintf(stderr,
                   "usage: %s --geoip-csv [--ranges=N] | --events=N [--users=U] "
                   "[--seed=S]\n",
                   argv[0]);
      return 2;
    }
  }
  std::mt19937_64 random(seed);
  if (geoip) {
    WriteRanges(ranges, random);
  } else if (users > 0) {
    WriteEvents(events, users, random);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
