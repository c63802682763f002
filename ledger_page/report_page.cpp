/*
 * Turns a LedgerDigest into one self-contained HTML page and writes it to disk. WriteReportPage
 * reads the digest, has ReportPageOf add the host name, a fresh nonce and the time, and puts the
 * finished text in place through a temporary file and a rename. RenderReportPage joins the head,
 * summary, list of users, alerts, a section for each user, a JSON summary and the script. Text
 * from the ledger is escaped where it enters the markup, while labels and class names are
 * constants that go in as they are. The script sorts by the data attributes that the cell and
 * header helpers write.
 */
#include "report_page.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "html_text.h"

namespace ledger_page {
namespace {

constexpr int64_t kDay = 86400;
// The timeline's bars at most: a year by day, fewer when many users share the page (all the
// timelines together at most kMostBinsInAll), never under a year by week.
constexpr int64_t kMostBins = 366;
constexpr int64_t kFewestBins = 53;
constexpr int64_t kMostBinsInAll = 20000;
constexpr int kWidth = 732;  // the timeline's drawing, in SVG units
constexpr int kHeight = 64;
constexpr int kTop = 10;  // room above the bars for the alerts' marks

// Rounds down, also before 1970: -1 is day -1, not day 0. It has to agree with the day that the
// ledger's query computes, because Timeline subtracts the one from the other.
int64_t DayOf(int64_t time) { return time / kDay - (time < 0 && time % kDay != 0 ? 1 : 0); }

std::string Formatted(int64_t time, bool utc, const char *format) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts{};
  // The conversion fails when the year does not fit in std::tm; the page then shows a question
  // mark instead of failing.
  if (utc ? gmtime_r(&t, &parts) == nullptr : localtime_r(&t, &parts) == nullptr) return "?";
  char text[64];
  // The formats are this file's own constants.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const size_t length = std::strftime(text, sizeof text, format, &parts);
#pragma GCC diagnostic pop
  return length == 0 ? std::string("?") : std::string(text, length);
}

std::string Utc(int64_t time) { return Formatted(time, true, "%Y-%m-%d %H:%M:%S UTC"); }
std::string Local(int64_t time) { return Formatted(time, false, "%Y-%m-%d %H:%M:%S %Z"); }
std::string UtcDate(int64_t time) { return Formatted(time, true, "%Y-%m-%d"); }

// Whether the server's zone is UTC itself, so that a second time would only repeat it.
bool LocalIsUtc(int64_t time) { return Formatted(time, false, "%z") == "+0000"; }

// A table cell of a time: UTC, then the server's zone; sorted by the number.
std::string TimeCell(int64_t time) {
  std::string cell = "<td data-sort=\"" + std::to_string(time) + "\">" + Utc(time);
  // The zone is asked for each time, not once, since a zone can equal UTC in winter and not in
  // summer. Its name comes from the server's settings, so it is escaped.
  if (!LocalIsUtc(time)) cell += "<br><span class=\"local\">" + EscapeHtml(Local(time)) + "</span>";
  return cell + "</td>";
}

// `empty` stands for a missing value and goes in unescaped, so it must be a constant.
std::string TextCell(const std::string &text, const char *empty = "") {
  if (text.empty()) return std::string("<td class=\"none\">") + empty + "</td>";
  return "<td>" + EscapeHtml(text) + "</td>";
}

std::string NumberCell(int64_t n) {
  return "<td class=\"n\" data-sort=\"" + std::to_string(n) + "\">" + std::to_string(n) + "</td>";
}

// The flag makes the script read the column as numbers, even in a cell without data-sort. The
// label is not escaped.
std::string Header(const char *label, bool numeric = false) {
  return std::string("<th scope=\"col\"") + (numeric ? " data-type=\"n\"" : "") + ">" + label +
         "</th>";
}

// Goes into the page's style element as it stands. The rules under .js apply only once the script
// has put that class on the root element, so without it the headers do not look clickable. The
// classes bar, mark and axis are those Timeline writes.
const char kStyle[] = R"(
:root{color-scheme:light;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;
font-size:14px;color:#1b1f24;background:#fff}
body{margin:0 auto;padding:1em 1.5em;max-width:1200px}
h1{font-size:1.6em;margin:.2em 0}h2{font-size:1.25em;margin:1.4em 0 .4em;border-bottom:
1px solid #d0d7de;padding-bottom:.2em}h3{font-size:1em;margin:.9em 0 .3em}
.uid{color:#57606a;font-weight:normal}
dl.summary{display:flex;flex-wrap:wrap;gap:.5em 1.5em;margin:.6em 0;padding:.6em .9em;
background:#f6f8fa;border:1px solid #d0d7de;border-radius:6px}
dl.summary div{min-width:7em}dl.summary dt{color:#57606a;font-size:.85em}
dl.summary dd{margin:0;font-size:1.3em;font-weight:600}
.alerts dd{color:#b42318}
table{border-collapse:collapse;width:100%;margin:.3em 0 .8em}
th,td{text-align:left;vertical-align:top;padding:.25em .5em;border-bottom:1px solid #e1e4e8}
th{background:#f6f8fa;white-space:nowrap}
.js th{cursor:pointer}.js th:after{content:" \2195";color:#8c959f}
th[aria-sort=ascending]:after{content:" \2191"}th[aria-sort=descending]:after{content:" \2193"}
td.n{text-align:right;font-variant-numeric:tabular-nums}
td.token,td.addr{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em;
word-break:break-all}
.local{color:#57606a;font-size:.85em}.none{color:#8c959f}
tr.alert td{background:#fff1f0}
.reason{max-width:32em}
nav ul{columns:4 12em;padding-left:1.2em}
#controls{position:sticky;top:0;background:#fff;padding:.4em 0;border-bottom:1px solid #d0d7de}
#filter{font:inherit;padding:.2em .4em;width:20em}
svg.timeline{width:100%;max-width:740px;height:auto;display:block}
svg .bar{fill:#0969da}svg .mark{fill:#cf222e}svg .axis{stroke:#8c959f;stroke-width:1}
svg text{font-size:10px;fill:#57606a}
.note{color:#57606a}
@media print{#controls,nav{display:none}body{max-width:none;padding:0;font-size:10pt}
section.user{break-inside:avoid-page}thead{display:table-header-group}
tr{break-inside:avoid}.js th:after{content:""}tr.alert td{background:none}
a{color:inherit;text-decoration:none}}
)";

// Sorting by a header's click and filtering by the text box; the tables work without it.
const char kScript[] = R"(
(function(){
'use strict';
document.documentElement.classList.add('js');
var controls=document.getElementById('controls');
controls.hidden=false;
function key(row,i,numeric){var c=row.cells[i];if(!c)return '';
var s=c.getAttribute('data-sort');if(numeric||s!==null){return Number(s!==null?s:c.textContent)}
return c.textContent.toLowerCase()}
Array.prototype.forEach.call(document.querySelectorAll('table.data'),function(table){
Array.prototype.forEach.call(table.tHead.rows[0].cells,function(th,i){
th.tabIndex=0;
function sort(){var up=th.getAttribute('aria-sort')!=='ascending';
Array.prototype.forEach.call(table.tHead.rows[0].cells,function(o){o.removeAttribute('aria-sort')});
th.setAttribute('aria-sort',up?'ascending':'descending');
var numeric=th.getAttribute('data-type')==='n';
var body=table.tBodies[0];var rows=Array.prototype.slice.call(body.rows);
rows.sort(function(a,b){var x=key(a,i,numeric),y=key(b,i,numeric);
return (x<y?-1:x>y?1:0)*(up?1:-1)});
rows.forEach(function(r){body.appendChild(r)})}
th.addEventListener('click',sort);
th.addEventListener('keydown',function(e){if(e.key==='Enter'||e.key===' '){e.preventDefault();sort()}})
})});
var filter=document.getElementById('filter');var count=document.getElementById('shown');
function apply(){var q=filter.value.trim().toLowerCase();var shown=0;
Array.prototype.forEach.call(document.querySelectorAll('table.data tbody tr'),function(r){
var hit=q===''||r.textContent.toLowerCase().indexOf(q)>=0;
var section=r.closest('section.user');
if(!hit&&section){hit=section.getAttribute('data-user').toLowerCase().indexOf(q)>=0}
r.hidden=!hit;if(hit)shown++});
Array.prototype.forEach.call(document.querySelectorAll('section.user'),function(s){
s.hidden=q!==''&&!s.querySelector('tbody tr:not([hidden])')});
count.textContent=q===''?'':shown+' rows match'}
filter.addEventListener('input',apply);
})();
)";

// `value` goes in as markup, without escaping; the callers pass numbers and dates.
std::string SummaryItem(const char *label, const std::string &value, const char *type = "") {
  return std::string("<div class=\"") + type + "\"><dt>" + label + "</dt><dd>" + value +
         "</dd></div>";
}

std::string Period(const LedgerDigest &digest) {
  // Without logins both times are 0, which would read as 1970-01-01.
  if (digest.logins == 0) return "no logins";
  return UtcDate(digest.first_time) + " to " + UtcDate(digest.last_time);
}

// The timeline of one user: one bar per bin of days (its height by the logins' square
// root, so that a single login shows beside a busy day), a mark above each bin with an
// alert. The bins span the page's whole period, so that the users' timelines line up.
std::string Timeline(const UserDigest &user, const LedgerDigest &digest) {
  const int64_t first_day = DayOf(digest.first_time);
  const int64_t days = DayOf(digest.last_time) - first_day + 1;
  // Each user gets an equal share of the 20000 bins: 10 users 2000, cut to 366; 100 users 200;
  // 1000 users 20, raised to 53. The inner max keeps an empty list from dividing by zero.
  const int64_t most_bins =
      std::clamp(kMostBinsInAll / std::max<int64_t>(1, static_cast<int64_t>(digest.users.size())),
                 kFewestBins, kMostBins);
  // Both divisions round up, so bins never exceeds most_bins and the last day has a bin. 400 days
  // with 366 bins allowed give 765 / 366 = 2 days per bin, and then 401 / 2 = 200 bins.
  const int64_t days_per_bin = (days + most_bins - 1) / most_bins;
  const int64_t bins = (days + days_per_bin - 1) / days_per_bin;
  std::map<int64_t, std::pair<int64_t, int64_t>> binned;  // bin: logins, alerts
  // Starts at 1, so that the heights never divide by zero. It is this user's own maximum: the
  // users' timelines share the time axis, not the scale.
  int64_t most = 1;
  for (const DayCount &day : user.days) {
    // No day lies before first_day, as first_time is the earliest login of all users, so the index
    // starts at 0. With 2 days per bin, the day 5 after the first falls in bin 5 / 2 = 2.
    auto &bin = binned[(day.day - first_day) / days_per_bin];
    bin.first += day.logins;
    bin.second += day.alerts;
    most = std::max(most, bin.first);
  }
  const double bin_width = static_cast<double>(kWidth) / static_cast<double>(bins);
  const double bar_width = std::max(1.0, bin_width * 0.8);
  const int bar_room = kHeight - kTop;
  char number[64];
  std::string bars;
  std::string marks;
  for (const auto &entry : binned) {
    const double x = static_cast<double>(entry.first) * bin_width;
    // The room is 64 - 10 = 54. With 100 logins in the fullest bin, a bin with 1 gets 54 * 0.1 =
    // 5.4 and one with 25 gets 27; on a linear scale the single login would get 0.54. The floor of
    // 1.5 keeps the smallest bars visible.
    const double h = std::max(1.5, bar_room * std::sqrt(static_cast<double>(entry.second.first) /
                                                        static_cast<double>(most)));
    // Whole units: the drawing is 732 wide, so a bar is never less than a unit.
    std::snprintf(number, sizeof number, "M%.0f %dh%.0fv%.0fh%.0fz", x, kHeight, bar_width, -h,
                  -bar_width);
    // Each bar is a closed subpath that starts at its foot and goes right, up and back. One path
    // element holds them all, which keeps the page smaller than an element for each bar.
    bars += number;
    if (entry.second.second > 0) {
      const int64_t bin_start = (first_day + entry.first * days_per_bin) * kDay;
      std::snprintf(number, sizeof number, "%.0f", x + bar_width / 2);
      marks += std::string("<circle class=\"mark\" cx=\"") + number + "\" cy=\"" +
               std::to_string(kTop / 2) + "\" r=\"3.5\"><title>" + UtcDate(bin_start) + ": " +
               std::to_string(entry.second.second) +
               (entry.second.second == 1 ? " alert" : " alerts") + ", " +
               std::to_string(entry.second.first) + " logins</title></circle>";
    }
  }
  const std::string label = days_per_bin == 1
                                ? "logins per day (UTC)"
                                : "logins per " + std::to_string(days_per_bin) + " days (UTC)";
  // The drawing is 64 + 14 = 78 units high: the 14 below the axis hold the two dates. The axis
  // lies at 64.5, so it is drawn just under the bars' feet at 64 and not across them.
  return "<svg class=\"timeline\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(kHeight + 14) + "\" role=\"img\" aria-label=\"" + label + "\"><title>" +
         label + ", the alerts marked in red; busiest: " + std::to_string(most) +
         "</title><path class=\"bar\" d=\"" + bars + "\"/>" + marks +
         "<line class=\"axis\" x1=\"0\" y1=\"" + std::to_string(kHeight) + ".5\" x2=\"" +
         std::to_string(kWidth) + "\" y2=\"" + std::to_string(kHeight) +
         ".5\"/><text x=\"0\" y=\"" + std::to_string(kHeight + 12) + "\">" +
         UtcDate(digest.first_time) + "</text><text x=\"" + std::to_string(kWidth) + "\" y=\"" +
         std::to_string(kHeight + 12) + "\" text-anchor=\"end\">" + UtcDate(digest.last_time) +
         "</text></svg>";
}

std::string Plural(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The id is built from the index, not the name, because two users may share a name under different
// uids. It must be the index that the list of users links with. The script's filter reads
// data-user, so that a search for the name also keeps rows whose own text does not match.
std::string UserSection(const UserDigest &user, size_t index, const LedgerDigest &digest) {
  std::string out = "<section class=\"user\" id=\"user-" + std::to_string(index) +
                    "\" data-user=\"" + EscapeHtml(user.user) + "\"><h2>" + EscapeHtml(user.user) +
                    " <span class=\"uid\">(uid " + EscapeHtml(user.uid) + ")</span></h2><p>" +
                    Plural(user.logins, "login", "logins") + ", " +
                    Plural(user.alerts, "alert", "alerts") + "; first seen " +
                    Utc(user.first_seen) + ", last seen " + Utc(user.last_seen) + "</p>";
  out += "<h3>Timeline</h3>" + Timeline(user, digest);
  out += "<h3>Countries</h3><p class=\"countries\">";
  // These totals cover all of the user's sources, also those not listed below, so they can exceed
  // the table's sum.
  for (size_t i = 0; i < user.countries.size(); ++i) {
    const CountryCount &country = user.countries[i];
    if (i > 0) out += ", ";
    out += (country.country.empty() ? std::string("<span class=\"none\">unknown</span>")
                                    : EscapeHtml(country.country)) +
           " (" + std::to_string(country.logins) + ")";
  }
  // The script finds a column by its position, so the cells written in the loop must keep the
  // order of these headers.
  out += "</p><h3>Sources</h3><table class=\"data sources\"><thead><tr>" + Header("Address") +
         Header("Country") + Header("Key or token") + Header("Protocol") +
         Header("First seen", true) + Header("Last seen", true) + Header("Logins", true) +
         Header("Alerts", true) + "</tr></thead><tbody>";
  for (const SourceRow &row : user.sources) {
    out += std::string("<tr") + (row.alerts > 0 ? " class=\"alert\"" : "") + ">";
    out += "<td class=\"addr\">" + EscapeHtml(row.address) + "</td>" + TextCell(row.country, "?");
    out += row.token.empty() ? "<td class=\"none\">none</td>"
                             : "<td class=\"token\">" + EscapeHtml(row.token) + "</td>";
    out += TextCell(row.protocol) + TimeCell(row.first_seen) + TimeCell(row.last_seen) +
           NumberCell(row.logins) + NumberCell(row.alerts) + "</tr>";
  }
  out += "</tbody></table>";
  if (user.sources_left_out > 0) {
    out += "<p class=\"note\">and " + Plural(user.sources_left_out, "source", "sources") +
           " more, with " + Plural(user.logins_left_out, "login", "logins") + " (the " +
           std::to_string(kMostSourcesPerUser) + " most used are listed)</p>";
  }
  return out + "</section>";
}

std::string AlertsSection(const LedgerDigest &digest) {
  std::string out = "<section id=\"alerts\"><h2>Alerts</h2>";
  if (digest.alert_rows.empty()) return out + "<p>No alert in the period.</p></section>";
  // The digest keeps the newest alerts when there are too many, so what is missing is no newer
  // than the rows shown.
  if (digest.alerts_left_out > 0) {
    out += "<p class=\"note\">The newest " + std::to_string(digest.alert_rows.size()) +
           " are listed; " + Plural(digest.alerts_left_out, "older alert is", "older alerts are") +
           " left out (see the users' sections).</p>";
  }
  out += "<table class=\"data alerts\"><thead><tr>" + Header("Time", true) + Header("User") +
         Header("Address") + Header("Country") + Header("Protocol") + Header("Key or token") +
         Header("Reason") + "</tr></thead><tbody>";
  for (const AlertRow &row : digest.alert_rows) {
    out += "<tr>" + TimeCell(row.time) + "<td>" + EscapeHtml(row.user) + " <span class=\"uid\">(" +
           EscapeHtml(row.uid) + ")</span></td><td class=\"addr\">" + EscapeHtml(row.address) +
           "</td>" + TextCell(row.country, "?") + TextCell(row.protocol);
    out += row.token.empty() ? "<td class=\"none\">none</td>"
                             : "<td class=\"token\">" + EscapeHtml(row.token) + "</td>";
    out += "<td class=\"reason\">" + EscapeHtml(row.reason) + "</td></tr>";
  }
  return out + "</tbody></table></section>";
}

// The page's figures for a program that reads it: JSON, escaped for a script element.
std::string SummaryJson(const LedgerDigest &digest) {
  std::string users;
  for (const UserDigest &user : digest.users) {
    // Empty only before the first user, as each entry adds text, so no comma leads or trails,
    // which JSON forbids.
    if (!users.empty()) users += ",";
    users += "{\"user\":" + JsonInScript(user.user) + ",\"uid\":" + JsonInScript(user.uid) +
             ",\"logins\":" + std::to_string(user.logins) +
             ",\"alerts\":" + std::to_string(user.alerts) + "}";
  }
  return "{\"users\":[" + users + "],\"logins\":" + std::to_string(digest.logins) +
         ",\"alerts\":" + std::to_string(digest.alerts) +
         ",\"countries\":" + std::to_string(digest.countries) +
         ",\"first\":" + std::to_string(digest.first_time) +
         ",\"last\":" + std::to_string(digest.last_time) +
         ",\"since\":" + std::to_string(digest.since) + "}";
}

}  // namespace

// Works from its arguments alone, apart from the server's time zone. The nonce goes in unescaped,
// in the policy and in attributes, so it must hold only characters that are plain in both, as
// NewNonce's hex digits are.
std::string RenderReportPage(const LedgerDigest &digest, const PageSettings &settings) {
  const std::string nonce = settings.nonce;
  const std::string title =
      "Logins" + (settings.title_host.empty() ? std::string() : " on " + settings.title_host);
  std::string out;
  out.reserve(64 * 1024);
  // The policy blocks loads from elsewhere and accepts a style or script only with this page's
  // nonce. A style attribute or an onclick handler would be ignored, so new markup has to use
  // classes and listeners added by the script.
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'nonce-" +
      nonce + "'; script-src 'nonce-" + nonce +
      "'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      EscapeHtml(title) + "</title>\n<style nonce=\"" + nonce + "\">" + kStyle +
      "</style></head>\n<body>\n<header><h1>" + EscapeHtml(title) +
      "</h1><p class=\"note\">The ledger of the logins that abnormal_login analysed";
  if (digest.since != 0) out += ", from " + Utc(digest.since);
  if (digest.until != kNoEnd) out += ", before " + Utc(digest.until);
  out += "; made " + Utc(settings.made_at);
  if (!LocalIsUtc(settings.made_at)) out += " (" + EscapeHtml(Local(settings.made_at)) + ")";
  out += ".</p>\n<dl class=\"summary\">" +
         SummaryItem("Users", std::to_string(digest.users.size())) +
         SummaryItem("Logins", std::to_string(digest.logins)) +
         SummaryItem("Alerts", std::to_string(digest.alerts), "alerts") +
         SummaryItem("Countries", std::to_string(digest.countries)) +
         SummaryItem("Period", Period(digest)) + "</dl></header>\n";
  // Hidden in the markup and shown by the script, so that a reader without scripts does not get a
  // filter that does nothing.
  out +=
      "<div id=\"controls\" hidden><label>Filter: <input id=\"filter\" type=\"search\" "
      "placeholder=\"user, address, country, key, reason\" autocomplete=\"off\"></label> "
      "<span id=\"shown\" class=\"note\"></span></div>\n";
  if (!digest.users.empty()) {
    out += "<nav><h2>Users</h2><ul>";
    for (size_t i = 0; i < digest.users.size(); ++i) {
      const UserDigest &user = digest.users[i];
      out += "<li><a href=\"#user-" + std::to_string(i) + "\">" + EscapeHtml(user.user) +
             "</a> <span class=\"uid\">(" + EscapeHtml(user.uid) +
             ")</span>: " + Plural(user.logins, "login", "logins") +
             (user.alerts > 0 ? ", " + Plural(user.alerts, "alert", "alerts") : "") + "</li>";
    }
    out += "</ul></nav>\n";
  }
  out += AlertsSection(digest) + "\n";
  for (size_t i = 0; i < digest.users.size(); ++i) {
    out += UserSection(digest.users[i], i, digest) + "\n";
  }
  // The JSON is a data block that the browser does not run, so it carries no nonce. The script
  // comes last because it looks up the tables as it starts, and they must have been parsed by
  // then.
  out += "<script type=\"application/json\" id=\"ledger-summary\">" + SummaryJson(digest) +
         "</script>\n<script nonce=\"" + nonce + "\">" + kScript + "</script>\n</body></html>\n";
  return out;
}

namespace {

// Gives 16 random bytes as 32 hex digits. A failure raises rather than falling back to a fixed
// value, because the page's policy rests on a nonce that cannot be foretold.
std::string NewNonce() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // May give fewer bytes than asked for or be interrupted by a signal, so the loop goes on from
    // what it has.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LedgerPageError(std::string("cannot make the page's nonce: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string nonce;
  for (unsigned char byte : bytes) {
    nonce += kDigits[byte >> 4];
    nonce += kDigits[byte & 15];
  }
  return nonce;
}

std::string HostName() {
  char name[256] = {};
  // The last byte is never offered, so it stays 0 and ends a name that was cut off. On failure the
  // title has no host.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// write may take only part of the text, so the loop continues after the bytes already taken. The
// descriptor stays the caller's to close, also after an error; `name` serves the message only.
void WriteAll(int fd, const std::string &text, const std::string &name) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LedgerPageError("cannot write the page " + name + ": " + std::strerror(errno));
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace

std::string ReportPageOf(const LedgerDigest &digest, int64_t made_at) {
  // The braces fill PageSettings by position, so its fields must stay in this order: host, nonce,
  // time.
  return RenderReportPage(digest, {HostName(), NewNonce(), made_at});
}

void WriteReportPage(const std::string &ledger_path, const std::string &page_path, int64_t since) {
  if (page_path.empty()) throw LedgerPageError("the page's file name is empty");
  // The page is complete in memory before a file is made, so a ledger that cannot be read leaves
  // an existing page untouched.
  const std::string page =
      ReportPageOf(ReadLedgerDigest(ledger_path, since), static_cast<int64_t>(std::time(nullptr)));
  // Made beside the page, because rename works only within one file system. mkostemp writes the
  // chosen name over the X's and creates the file for its owner alone, a mode the page keeps after
  // the rename.
  std::string temporary = page_path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    throw LedgerPageError("cannot write the page " + page_path + ": " + std::strerror(errno));
  }
  try {
    WriteAll(fd, page, page_path);
    // Flushed before the rename, so that a crash does not leave the page's name on a file whose
    // data never reached the disk.
    if (fsync(fd) != 0) {
      throw LedgerPageError("cannot write the page " + page_path + ": " + std::strerror(errno));
    }
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  // Outside the try block, whose handler would close the descriptor a second time. The result
  // matters because some file systems report a failed write only here.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw LedgerPageError("cannot write the page " + page_path + ": " + std::strerror(error));
  }
  // Replaces the old page in one step: a reader opening the name gets the whole old page or the
  // whole new one.
  if (rename(temporary.c_str(), page_path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw LedgerPageError("cannot write the page " + page_path + ": " + std::strerror(error));
  }
}

}  // namespace ledger_page
