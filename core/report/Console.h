// Console output: the formatted print call, colours, banner, usage text and
// the small output routines every section uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report/Format.h"
#include "platform/Platform.h"

namespace q64 {

// UEFI text attributes (UEFI 2.x, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.SetAttribute),
// foreground on a black background.
inline constexpr uint32_t kEfiBlue = 0x01;
inline constexpr uint32_t kEfiGreen = 0x02;
inline constexpr uint32_t kEfiRed = 0x04;
inline constexpr uint32_t kEfiLightGray = 0x07;
inline constexpr uint32_t kEfiYellow = 0x0E;
inline constexpr uint32_t kEfiWhite = 0x0F;

inline constexpr uint32_t kVersionMajor = 1;
inline constexpr uint32_t kVersionMinor = 5;
inline constexpr uint32_t kVersionBuild = 10;

template <typename... Args>
void ConsolePrint(Platform& platform, const char16_t* format, const Args&... args) {
  const PrintArg list[] = {PrintArg(args)..., PrintArg(0)};
  char16_t buffer[kPrintLimit];
  size_t length = FormatText(buffer, kPrintLimit, format, list, sizeof...(Args));
  platform.ConsoleWrite(buffer, length);
}

// Report lines of the form "label = value" put "=" at index 44 of the
// format string: the label (which may itself hold conversions) is padded
// with blanks to 44 characters, then separator and valuePart follow, all in
// one format so the blanks are counted on the format, not on the output.
inline constexpr size_t kLabelWidth = 44;
void BuildLabelFormat(char16_t* out, size_t capacity, const char16_t* label,
                      const char16_t* separator, const char16_t* valuePart);

template <typename... Args>
void PrintLabelLine(Platform& platform, const char16_t* label, const char16_t* valuePart,
                    const Args&... args) {
  char16_t format[kPrintLimit];
  BuildLabelFormat(format, kPrintLimit, label, u"", valuePart);
  ConsolePrint(platform, format, args...);
}

inline void SetColor(Platform& platform, uint32_t attribute) {
  platform.ConsoleSetAttribute(attribute);
}

void PrintBanner(Platform& platform, const char16_t* buildTime, const char16_t* buildDate);
void PrintUsage(Platform& platform);
void PrintSectionHeader(Platform& platform, const char16_t* title, uint32_t color);
void PrintHexBytes(Platform& platform, const uint8_t* bytes, size_t length);
void PrintHexBytesIndented(Platform& platform, const uint8_t* bytes, size_t length, size_t indent);
void PrintHighlighted(Platform& platform, const char16_t* text);

}  // namespace q64
