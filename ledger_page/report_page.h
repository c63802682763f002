// The page of a ledger: one self-contained HTML file. A summary (users, logins, alerts,
// countries, period), the alerts with their reasons, and one section per user with a
// timeline of the logins by day (inline SVG, the alerts marked), the countries and the
// sources. Every text of the ledger is escaped (html_text.h): none becomes markup, an
// attribute name, a URL or script. A Content-Security-Policy forbids every request; the
// page's own style and script carry a nonce. The tables are in the HTML, so the page reads
// with JavaScript off; with it on, a header click sorts a table and a text box filters.
// Times are shown in UTC and in the server's zone (TZ, /etc/localtime).
#pragma once

#include <cstdint>
#include <string>

#include "ledger_digest.h"

namespace ledger_page {

struct PageSettings {
  std::string title_host;  // the server's name for the title; empty: none
  std::string nonce;       // the style's and script's nonce: [A-Za-z0-9] only
  int64_t made_at = 0;     // when the page was made (Unix seconds)
};

// Gives the page of `digest`. Raises nothing but std::bad_alloc.
std::string RenderReportPage(const LedgerDigest &digest, const PageSettings &settings);

// The page of `digest` as WriteReportPage makes it: the server's name in the title, a new
// nonce, `made_at` as when it was made. Raises LedgerPageError when no nonce can be drawn.
std::string ReportPageOf(const LedgerDigest &digest, int64_t made_at);

// Reads the ledger at `ledger_path` (ReadLedgerDigest, logins before `since` left out) and
// writes its page at `page_path`: to a new file beside it, then renamed over the name (so
// that a reader never sees half a page and a link at the name is replaced, not followed),
// mode 0600. Raises LedgerPageError naming the file and what went wrong; the name is
// untouched then.
void WriteReportPage(const std::string &ledger_path, const std::string &page_path, int64_t since);

}  // namespace ledger_page
