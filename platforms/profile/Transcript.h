// What the program showed on the console of a simulated platform: text and
// every attribute change, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q64::sim {

struct ConsoleEvent {
  enum class Kind { Text, Attribute, PageBreak };
  Kind kind;
  std::u16string text;     // Kind::Text
  uint32_t attribute = 0;  // Kind::Attribute
};

// Receives console output as it happens (the host program's terminal).
class ConsoleObserver {
 public:
  virtual ~ConsoleObserver() = default;
  virtual void OnText(const std::u16string& text) = 0;
  virtual void OnAttribute(uint32_t attribute) = 0;
};

// A reviewable rendering of a run: CR LF becomes a line end, a bare LF shows
// as "<LF>" before its line end and a bare CR as "<CR>", attribute changes as
// "[[NAME]]" (the UEFI colour names), page-break mode as "[[page-break]]".
std::string RenderTranscript(const std::vector<ConsoleEvent>& events);

// The text alone, as UTF-8, line ends unchanged.
std::string ConsoleTextUtf8(const std::vector<ConsoleEvent>& events);

// UCS-2 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUcs2(const std::u16string& text);
// One UCS-2 code unit appended as UTF-8 (a lone surrogate as U+FFFD).
void AppendUtf8(std::string& out, char16_t unit);
std::u16string Ucs2FromUtf8(const std::string& text);

// "LIGHTGRAY", "WHITE" ... for foreground attributes on black, else "0xNN".
std::string AttributeName(uint32_t attribute);

}  // namespace q64::sim
