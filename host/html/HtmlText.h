// The pieces every HTML page of the host shares: escaping, anchors, and a
// self-contained document frame (its style inline, nothing fetched).
#pragma once

#include <string>

namespace q64::host::html {

// Text for an element or a quoted attribute value.
std::string Escape(const std::string& text);
// An id made only of letters, digits, '-' and '_': prefix "-" text, with
// every other character as '_' followed by its hex code.
std::string Anchor(const std::string& prefix, const std::string& text);

std::string DocumentStart(const std::string& title);
std::string DocumentEnd();

}  // namespace q64::host::html
