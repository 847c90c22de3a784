/*
 * Turns report content into console text: banner, usage, section headers, highlighted lines and
 * hex dumps. Most of it passes through ConsolePrint, which formats one bounded piece and writes it
 * at once, while hex dumps go through DumpText, which gathers characters and calls ConsoleWrite
 * itself. The console's colour is the one state that outlasts a call, so the routines here that
 * change it set light gray again before they return. BuildLabelFormat prints nothing; it prepares
 * the format string that PrintLabelLine hands to ConsolePrint.
 */
#include "report/Console.h"

#include "common/Text.h"

namespace q64 {
namespace {

constexpr char16_t kAsterisks44[] = u"********************************************\n";
// Width of the asterisk rows, 44, less one border asterisk on each side.
constexpr size_t kHeaderInner = 42;

void PrintBlanks(Platform& platform, size_t count) {
  for (size_t i = 0; i < count; ++i) ConsolePrint(platform, u" ");
}

// Dump text gathered a line at a time and written as it stands: one console
// write per line instead of one per byte (firmware consoles are slow per
// call). Line ends go out as CR LF, as the formatter writes them.
class DumpText {
 public:
  explicit DumpText(Platform& platform) : platform_(platform) {}
  void Put(char16_t c) {
    // A line end takes two units, so room for both is kept: with 127 units stored the buffer is
    // written out first, and CR and LF never land in separate writes.
    if (length_ + 2 > kCapacity) Flush();
    if (c == u'\n') text_[length_++] = u'\r';
    text_[length_++] = c;
  }
  // No destructor does this, so text still held when the object goes away is lost; the owner must
  // flush last.
  void Flush() {
    if (length_ != 0) platform_.ConsoleWrite(text_, length_);
    length_ = 0;
  }

 private:
  static constexpr size_t kCapacity = 128;
  Platform& platform_;
  char16_t text_[kCapacity];
  size_t length_ = 0;
};

// The indent goes before the second and later rows only, so the caller positions the first. A row
// with another after it holds 16 * 3 characters plus an extra blank after bytes 8 and 16, 50 in
// all. A length of 0 prints just a line end.
void PrintHexBody(Platform& platform, const uint8_t* bytes, size_t length, size_t indent) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  DumpText text(platform);
  for (size_t i = 0; i < length; ++i) {
    if (i > 0 && i % 8 == 0) text.Put(u' ');
    if (i > 0 && i % 16 == 0) {
      text.Put(u'\n');
      text.Flush();
      for (size_t b = 0; b < indent; ++b) text.Put(u' ');
    }
    text.Put(kDigits[bytes[i] >> 4]);
    text.Put(kDigits[bytes[i] & 0xF]);
    text.Put(u' ');
  }
  text.Put(u'\n');
  text.Flush();
}

}  // namespace

// Every copy stops one unit short of capacity, so the terminator fits and an overlong format is
// cut; capacity must be at least 1. A 10-unit label gets 34 blanks, one of 44 or more gets none.
void BuildLabelFormat(char16_t* out, size_t capacity, const char16_t* label,
                      const char16_t* separator, const char16_t* valuePart) {
  size_t n = 0;
  auto append = [&](const char16_t* text) {
    for (; *text != 0 && n + 1 < capacity; ++text) out[n++] = *text;
  };
  append(label);
  while (n < kLabelWidth && n + 1 < capacity) out[n++] = u' ';
  append(separator);
  append(valuePart);
  out[n] = 0;
}

void PrintBanner(Platform& platform, const char16_t* buildTime, const char16_t* buildDate) {
  constexpr char16_t kStars45[] = u"*********************************************\n";
  ConsolePrint(platform, kStars45);
  ConsolePrint(platform, u"%s v%d.%d.%d\n", u"QUORLIN64", kVersionMajor, kVersionMinor,
               kVersionBuild);
  ConsolePrint(platform, u"Built: %s %s\n", buildTime, buildDate);
  ConsolePrint(platform, u"%s\n", u"QEL platform readiness diagnostic for UEFI");
  ConsolePrint(platform, u"%s\n", u"Copyright (c) 2026 The QUORLIN64 developers");
  ConsolePrint(platform, kStars45);
}

// One print call per line, because a call stops at kPrintLimit units. The lines serve as format
// strings, so a percent sign added here must be doubled.
void PrintUsage(Platform& platform) {
  static constexpr const char16_t* kLines[] = {
      u"Usage:   QUORLIN64 [-h -c [XXX] -a [<ACM>] -p]\n",
      u"Options: -h   Displays usage info.\n",
      u"         -c   Displays configuration info.\n",
      u"              Optionally can be followed by component specification\n",
      u"              in the form of string containing any combination of the\n",
      u"              characters 'PCRHTVA'.\n",
      u"              'PCRHTVA' respectively indicates:\n",
      u"              Processor, Chipset, Registers, Heap, TPM, IO-Q, All.\n",
      u"         -a   Displays AC Module info.\n",
      u"              Optionally can be followed by ACM (BIOSAC or SINIT) file name.\n",
      u"              If present - displays information about provided ACM file,\n",
      u"              if skipped - displays information about embedded BIOS ACM.\n",
      u"         -p   Pause output after each screenful.\n",
      u"              Do not use when output is redirected to file.\n",
      u"Note:    Running QUORLIN64 without options will display results only.\n",
      u"Note:    QUORLIN64 performs only fundamental configuration testing toward\n",
      u"         establishing of QEL environment and therefore cannot guarantee that\n",
      u"         subsequent execution of GETSEC[SENTER] will be successful.\n",
      u"         SINIT module may impose additional criteria and generate other errors.\n",
  };
  for (const char16_t* line : kLines) ConsolePrint(platform, line);
}

void PrintSectionHeader(Platform& platform, const char16_t* title, uint32_t color) {
  size_t n = TextLength(title);
  size_t spare = n < kHeaderInner ? kHeaderInner - n : 0;
  // An odd blank goes to the left: a 9-letter title leaves 33, split 17 left and 16 right. A title
  // over 42 units gets none and widens the row.
  size_t right = spare / 2;
  size_t left = spare - right;
  ConsolePrint(platform, u"\n");
  SetColor(platform, color);
  ConsolePrint(platform, kAsterisks44);
  ConsolePrint(platform, u"*");
  PrintBlanks(platform, left);
  ConsolePrint(platform, u"%s", title);
  PrintBlanks(platform, right);
  ConsolePrint(platform, u"*\n");
  ConsolePrint(platform, kAsterisks44);
  SetColor(platform, kEfiLightGray);
}

void PrintHexBytes(Platform& platform, const uint8_t* bytes, size_t length) {
  PrintHexBody(platform, bytes, length, 0);
}

void PrintHexBytesIndented(Platform& platform, const uint8_t* bytes, size_t length,
                           size_t indent) {
  PrintHexBody(platform, bytes, length, indent);
}

void PrintHighlighted(Platform& platform, const char16_t* text) {
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"%s\n", text);
  SetColor(platform, kEfiLightGray);
}

}  // namespace q64
