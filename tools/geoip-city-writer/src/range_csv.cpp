#include "range_csv.h"

#include <array>
#include <string_view>

namespace geoip_city_writer {

namespace {

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool IsCodeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

const char *FamilyName(Family family) { return family == Family::kIpv4 ? "IPv4" : "IPv6"; }

// Checks one non-blank line; gives an empty text and fills `range` when it is good,
// else the message (without the location).
std::string ParseLine(std::string_view line, Family family, const CountryTable &countries,
                      AddressRange &range, std::string_view &code) {
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const std::string_view field = Trim(line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (count < fields.size()) fields[count] = field;
    ++count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 3) {
    return "expected 3 comma-separated fields (first,last,code), found " + std::to_string(count);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    auto address = ParseAddress(fields[i], family);
    if (!address) {
      std::string message = Quoted(fields[i]) + " is not an " + FamilyName(family) + " address";
      if (family == Family::kIpv4 && fields[i].find(':') != std::string_view::npos) {
        message += " (IPv6 ranges need --ipv6)";
      }
      return message;
    }
    (i == 0 ? range.first : range.last) = *address;
  }
  if (range.first > range.last) {
    return "range is reversed: first address " + std::string(fields[0]) +
           " is after last address " + std::string(fields[1]);
  }
  code = fields[2];
  if (code.size() != 2 || !IsCodeChar(code[0]) || !IsCodeChar(code[1])) {
    return Quoted(code) + " is not a country code (two upper-case letters or digits)";
  }
  range.country_id = countries.IdOf(code).value_or(0);
  return {};
}

// A first line whose first field is a word (letters, '_', '-', spaces, quotes) rather than
// an address, e.g. "first,last,country_code" or "network,country".
bool LooksLikeHeader(std::string_view line) {
  const std::string_view first = Trim(line.substr(0, line.find(',')));
  if (first.empty()) return false;
  for (char c : first) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
                      c == ' ' || c == '"' || c == '\'';
    if (!word) return false;
  }
  return true;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void ReadRangeCsv(std::istream &in, const std::string &source_name, const CountryTable &countries,
                  RangeTable &table, ErrorList &errors) {
  const auto source = static_cast<std::uint32_t>(table.sources.size());
  table.sources.push_back(source_name);
  std::string line;
  std::uint32_t line_number = 0;
  bool first_line = true;  // the first line that is not blank
  while (std::getline(in, line)) {
    ++line_number;
    std::string_view text = line;
    // A UTF-8 byte order mark, as some editors and spreadsheets write, is not data.
    if (line_number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text.remove_prefix(kByteOrderMark.size());
    }
    text = Trim(text);
    if (text.empty()) continue;
    AddressRange range;
    range.where = SourceLine{source, line_number};
    std::string_view code;
    std::string problem = ParseLine(text, table.family, countries, range, code);
    if (!problem.empty() && first_line && LooksLikeHeader(text)) {
      problem = "this file has a header line (" + Quoted(text) +
                "); the format has none: one range per line as first,last,code, e.g. "
                "1.0.0.0,1.0.0.255,AU";
    }
    first_line = false;
    if (!problem.empty()) {
      errors.Add(table.Where(range.where) + ": " + problem);
      continue;
    }
    if (range.country_id == 0) {
      auto [entry, inserted] = table.unknown_codes.try_emplace(std::string(code));
      if (inserted) entry->second.first_seen = range.where;
      ++entry->second.ranges;
    }
    table.ranges.push_back(range);
  }
  if (in.bad()) throw ConversionError(source_name + ": read error");
}

}  // namespace geoip_city_writer
