#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace read_settings {

const std::vector<std::string> kPluginSettings = {
    "ABNORMAL_LOGIN_USER",
    "ABNORMAL_LOGIN_GROUP",
    "ABNORMAL_LOGIN_RETENTION_DAYS",
    "ABNORMAL_LOGIN_GEOIP_CITY",
    "ABNORMAL_LOGIN_GEOIP_COUNTRY",
    "ABNORMAL_LOGIN_GEOIP_LEGACY",
    "ABNORMAL_LOGIN_GEOIP_LEGACY_V6",
    "ABNORMAL_LOGIN_GEOIP_MIN_SIZE_PERCENT",
    "ABNORMAL_LOGIN_GEOIP_MAX_AGE_DAYS",
};
const std::vector<std::string> kWatchSettings = {
    "LOGIN_WATCH_SOURCES",      "LOGIN_WATCH_SSH_TOKEN", "LOGIN_WATCH_ON_ALERT",
    "LOGIN_WATCH_HOOK_NETWORK", "LOGIN_WATCH_OPTIONS",   "LOGIN_WATCH_MAIL_TO",
    "LOGIN_WATCH_DIGEST",
};

namespace {

constexpr size_t kLargestFile = 64 * 1024;

bool Has(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Control(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }
bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NamePart(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
// The characters of a value without quotes: none that sh would read as more than itself.
bool Plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("_./:,=+@%-", c) != nullptr;
}

std::string BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A user or group name as useradd and groupadd take them.
bool AccountName(const std::string &text) {
  if (text.empty() || text.size() > 32 ||
      !(std::islower(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool last_dollar = c == '$' && i + 1 == text.size();
    if (!last_dollar &&
        !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-')) {
      return false;
    }
  }
  return true;
}

// One mail address as login-watch --mail-to takes it: a local part of letters, digits
// and . _ + = % - (neither - nor . first), optionally @ and a domain of letters, digits,
// . and - (neither . nor - first); at most 254 bytes.
bool MailAddress(const std::string &text) {
  if (text.empty() || text.size() > 254 || text[0] == '-' || text[0] == '.') return false;
  const size_t at = text.find('@');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (i == at) continue;
    if (!alnum && std::strchr(i < at ? "._+=%-" : ".-", c) == nullptr) return false;
  }
  return at == std::string::npos ||
         (at > 0 && at + 1 < text.size() && text[at + 1] != '.' && text[at + 1] != '-');
}

// What is wrong with `value` as the value of `name`, or empty.
std::string ValueProblem(const std::string &name, const std::string &value) {
  if (value.empty()) return "";
  if (name == "ABNORMAL_LOGIN_USER" || name == "ABNORMAL_LOGIN_GROUP") {
    if (!AccountName(value)) return "'" + value + "' is no user or group name";
  } else if (name == "ABNORMAL_LOGIN_RETENTION_DAYS") {
    if (value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
      return "'" + value + "' is no number of days";
    }
  } else if (name == "LOGIN_WATCH_HOOK_NETWORK") {
    if (value != "yes" && value != "no") return "'" + value + "' is neither yes nor no";
  } else if (name == "LOGIN_WATCH_MAIL_TO") {
    if (!MailAddress(value)) return "'" + value + "' is not one mail address (user or user@domain)";
  } else if (name == "LOGIN_WATCH_DIGEST") {
    if (value != "off" && value != "weekly") return "'" + value + "' is neither off nor weekly";
  }
  return "";
}

// Reads the value that starts at line[at]; gives the problem, or empty with `value` set.
std::string ReadValue(const std::string &line, size_t at, std::string &value) {
  size_t end = at;
  if (at < line.size() && (line[at] == '\'' || line[at] == '"')) {
    const char quote = line[at];
    end = line.find(quote, at + 1);
    if (end == std::string::npos) return std::string("the quote ") + quote + " is not closed";
    value = line.substr(at + 1, end - at - 1);
    if (quote == '"' && value.find_first_of("\\$`") != std::string::npos) {
      return "\\, $ and ` in double quotes mean more than themselves to sh; put the value in "
             "single quotes";
    }
    ++end;
  } else {
    while (end < line.size() && Plain(line[end])) ++end;
    value = line.substr(at, end - at);
  }
  if (end == line.size()) return "";
  if (!Blank(line[end])) {
    if (line[end] == '\'' || line[end] == '"') {
      return "a value of more than one piece; put the whole value in quotes";
    }
    return std::string("the character '") + line[end] +
           "' needs the value in quotes (single quotes take it as it is)";
  }
  while (end < line.size() && Blank(line[end])) ++end;
  if (end < line.size() && line[end] != '#') return "a value with blanks must be in quotes";
  return "";
}

}  // namespace

SettingsFile ParseSettings(const std::string &path, const std::string &text) {
  SettingsFile file;
  const std::string base = BaseName(path);
  const bool watch = base == "abnormal-login-watch";
  if (base != "abnormal-login" && !watch) {
    file.problems.push_back(path +
                            ": no settings file of these packages (abnormal-login or "
                            "abnormal-login-watch)");
    return file;
  }
  file.known = watch ? kWatchSettings : kPluginSettings;
  const std::vector<std::string> &other = watch ? kPluginSettings : kWatchSettings;
  const std::string other_file = watch ? "abnormal-login" : "abnormal-login-watch";
  std::vector<size_t> set_on;  // the line of each value
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    size_t at = 0;
    while (at < line.size() && Blank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;
    if (std::any_of(line.begin(), line.end(), Control)) {
      file.problems.push_back(where +
                              "a control character (a carriage return, for one) in the "
                              "line");
      continue;
    }
    if (line.compare(at, 6, "export") == 0 && at + 6 < line.size() && Blank(line[at + 6])) {
      at += 6;
      while (at < line.size() && Blank(line[at])) ++at;
    }
    size_t name_end = at;
    if (name_end < line.size() && NameStart(line[name_end])) {
      while (name_end < line.size() && NamePart(line[name_end])) ++name_end;
    }
    const std::string name = line.substr(at, name_end - at);
    if (name.empty() || name_end == line.size() || line[name_end] != '=') {
      file.problems.push_back(where + (name.empty() ? "" : name + ": ") +
                              "not a setting (NAME=value, no blanks around '='): " + line);
      continue;
    }
    if (!Has(file.known, name)) {
      file.problems.push_back(
          where + name + ": " +
          (Has(other, name) ? "a setting of /etc/default/" + other_file + ", not of this file"
                            : "no such setting"));
      continue;
    }
    std::string value;
    std::string problem = ReadValue(line, name_end + 1, value);
    if (problem.empty()) problem = ValueProblem(name, value);
    if (!problem.empty()) {
      file.problems.push_back(where + name + ": " + problem);
      continue;
    }
    const auto earlier = std::find_if(
        file.values.begin(), file.values.end(),
        [&name](const std::pair<std::string, std::string> &v) { return v.first == name; });
    if (earlier != file.values.end()) {
      file.problems.push_back(where + name + ": set a second time (first on line " +
                              std::to_string(set_on[earlier - file.values.begin()]) + ")");
      continue;
    }
    file.values.emplace_back(name, value);
    set_on.push_back(number);
  }
  // The digest is a mail: it needs the address that the alerts' mails go to.
  const auto index_of = [&file](const char *name) {
    size_t i = 0;
    while (i < file.values.size() && file.values[i].first != name) ++i;
    return i;
  };
  const size_t digest = index_of("LOGIN_WATCH_DIGEST");
  const size_t mail_to = index_of("LOGIN_WATCH_MAIL_TO");
  if (watch && file.problems.empty() && digest < file.values.size() &&
      file.values[digest].second == "weekly" &&
      (mail_to == file.values.size() || file.values[mail_to].second.empty())) {
    file.problems.push_back(path + ":" + std::to_string(set_on[digest]) +
                            ": LOGIN_WATCH_DIGEST: weekly needs LOGIN_WATCH_MAIL_TO, the address "
                            "that the digest is mailed to");
  }
  return file;
}

SettingsFile ReadSettingsFile(const std::string &path) {
  SettingsFile file;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return ParseSettings(path, "");
  if (fd < 0) {
    file.problems.push_back(path + ": " + std::strerror(errno));
    return file;
  }
  struct stat status {};
  std::string text;
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "no regular file";
  } else if (static_cast<size_t>(status.st_size) > kLargestFile) {
    problem = "larger than 64 KiB";
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) problem = std::strerror(errno);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      if (text.size() > kLargestFile) {
        problem = "larger than 64 KiB";
        break;
      }
    }
  }
  close(fd);
  if (!problem.empty()) {
    file.problems.push_back(path + ": " + problem);
    return file;
  }
  return ParseSettings(path, text);
}

std::string ShellQuoted(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace read_settings
