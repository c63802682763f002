// Text from outside (user names, addresses, tokens, reasons) put into the page: as HTML
// text, or as JSON inside a <script type="application/json"> element. Nothing given here
// ever becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace ledger_page {

// Gives `text` with & < > " ' written as character references, so that it stands as text
// in an element or in a quoted attribute value. Bytes that are not valid UTF-8 and control
// characters other than tab and newline become U+FFFD, so that the page stays valid.
std::string EscapeHtml(std::string_view text);

// Gives `text` as a JSON string literal (quotes included) that may stand inside a
// <script> element: besides JSON's own escapes, < > & and U+2028/U+2029 are written as
// \uXXXX, so that no "</script>" or "<!--" can end or change the element.
std::string JsonInScript(std::string_view text);

}  // namespace ledger_page
