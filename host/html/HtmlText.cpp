/*
 * Supplies the text escaping, the ids and the frame from which a page is put together. A caller
 * writes DocumentStart, its own body and then DocumentEnd, which closes the elements the start has
 * opened. The class names in kStyle are a contract with the code that writes the body: renaming
 * one there without changing it here loses its look.
 */
#include "host/html/HtmlText.h"

#include <cstdio>

namespace q64::host::html {
namespace {

// Printable, and readable on paper: the console's black background only on
// screen.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em;color:#111;background:#fff}\n"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.5em}\n"
    "table{border-collapse:collapse;margin:.5em 0}\n"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left;font-family:monospace;font-size:.9em}\n"
    "th{background:#eee}\n"
    "tr.failure td.verdict,tr.unreadable td.verdict,tr.incomplete td.verdict{color:#b00;font-weight:bold}\n"
    "tr.success td.verdict{color:#070;font-weight:bold}\n"
    "td.hit{background:#fdd;text-align:center}td.hit.warning{background:#ffefc0}\n"
    "td.hit.information{background:#def}\n"
    "td.differs{background:#ffd27f;font-weight:bold}\n"
    "pre.console{background:#000;color:#aaa;padding:.5em;overflow-x:auto;font-size:.85em;line-height:1.2}\n"
    "details{margin:.3em 0}summary{cursor:pointer;font-weight:bold}\n"
    "ul.findings li.error{color:#b00}ul.findings li.warning{color:#850}\n"
    "p.contradiction{color:#b00;font-weight:bold}\n"
    ".c0{color:#000}.c1{color:#00a}.c2{color:#0a0}.c3{color:#0aa}.c4{color:#a00}.c5{color:#a0a}\n"
    ".c6{color:#a50}.c7{color:#aaa}.c8{color:#555}.c9{color:#55f}.c10{color:#5f5}.c11{color:#5ff}\n"
    ".c12{color:#f55}.c13{color:#f5f}.c14{color:#ff5}.c15{color:#fff}\n"
    "svg text{font-family:monospace;font-size:11px}\n"
    ".wide{overflow-x:auto;max-width:100%}\n"
    "#summary td,#summary th{white-space:nowrap}\n"
    "path.mark,rect.mark{stroke:#d00;stroke-width:2;fill:none}.mark-label{fill:#d00}\n"
    "@media print{details{display:block}details>*{display:block}pre.console{background:#fff;color:#000;"
    "border:1px solid #999}.c7,.c15{color:#000}.c14{color:#850}}\n";

}  // namespace

// Works byte by byte and leaves other UTF-8 sequences as they are. Both kinds of quotes are
// replaced, so the result fits an attribute in either.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // char may be signed; without the cast, the bytes of non-ASCII letters would be negative and
    // pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    // Control characters (a name the user gave, -a 'x<ESC>[2J') are not
    // allowed in an HTML page: shown as the console shows them.
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
      // ESC, byte 0x1B, becomes the four characters \x1B.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
      continue;
    }
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
      out += hex;
      ++i;
      continue;
    }
    switch (c) {
      // The input is gone through once, so the ampersands added here are not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The underscore is encoded too, as _5F, so different texts under one prefix cannot share an id.
// Prefix f with errors.0x80000 gives f-errors_2E0x80000.
std::string Anchor(const std::string& prefix, const std::string& text) {
  std::string out = prefix + "-";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
    } else {
      // Just enough for an underscore, two digits and the final null; c is unsigned, so there are
      // never more than two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string DocumentStart(const std::string& title) {
  // The title is escaped but the style is not: escaping would spoil selectors such as details>*.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Escape(title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
}

std::string DocumentEnd() {
  // Printing shows every collapsed part; the page works without scripts.
  return "<script>\naddEventListener('beforeprint', function () {\n"
         "  document.querySelectorAll('details').forEach(function (d) { d.open = true; });\n"
         "});\n</script>\n</body>\n</html>\n";
}

}  // namespace q64::host::html
