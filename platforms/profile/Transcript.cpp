#include "platforms/profile/Transcript.h"

#include <cstdio>

namespace q64::sim {

std::string AttributeName(uint32_t attribute) {
  static const char* const kNames[16] = {
      "BLACK",    "BLUE",      "GREEN",      "CYAN",      "RED",          "MAGENTA",
      "BROWN",    "LIGHTGRAY", "DARKGRAY",   "LIGHTBLUE", "LIGHTGREEN",   "LIGHTCYAN",
      "LIGHTRED", "LIGHTMAGENTA", "YELLOW",  "WHITE"};
  if (attribute < 16) return kNames[attribute];
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", attribute);
  return text;
}

void AppendUtf8(std::string& out, char16_t unit) {
  uint32_t cp = unit;
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf8FromUcs2(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) AppendUtf8(out, unit);
  return out;
}

std::u16string Ucs2FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra <= 3 && i + extra < text.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = cp << 6 | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // UCS-2 has no room for code points beyond the BMP.
    out.push_back(cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? u'\uFFFD'
                                                                : static_cast<char16_t>(cp));
    i += extra + 1;
  }
  return out;
}

std::string RenderTranscript(const std::vector<ConsoleEvent>& events) {
  std::u16string text;
  std::string out;
  auto flushText = [&] {
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
        out += "\n";
        ++i;
      } else if (c == u'\r') {
        out += "<CR>";
      } else if (c == u'\n') {
        out += "<LF>\n";
      } else {
        out += Utf8FromUcs2(std::u16string(1, c));
      }
    }
    text.clear();
  };
  for (const ConsoleEvent& event : events) {
    switch (event.kind) {
      case ConsoleEvent::Kind::Text:
        text += event.text;
        break;
      case ConsoleEvent::Kind::Attribute:
        flushText();
        out += "[[" + AttributeName(event.attribute) + "]]";
        break;
      case ConsoleEvent::Kind::PageBreak:
        flushText();
        out += "[[page-break]]";
        break;
    }
  }
  flushText();
  return out;
}

std::string ConsoleTextUtf8(const std::vector<ConsoleEvent>& events) {
  std::u16string text;
  for (const ConsoleEvent& event : events) {
    if (event.kind == ConsoleEvent::Kind::Text) text += event.text;
  }
  return Utf8FromUcs2(text);
}

}  // namespace q64::sim
