/*
 * Strips the options that name a capture file or a folder out of the argument vector, and builds
 * the names of the files saved in that folder. Both Take functions run the same compacting loop
 * with a different letter. MakeSaveStem turns an identity and a clock into a stem, which
 * JoinSavePath can put between a folder and an extension. Nothing here allocates: results go into
 * the caller's buffers or point into its strings.
 */
#include "platforms/record/SaveOption.h"

namespace q64::record {
namespace {

// The characters are tested from left to right, so a short argument fails at its terminator before
// anything behind it is read.
bool IsColonOption(const char16_t* argument, char16_t lower) {
  return argument != nullptr && (argument[0] == u'-' || argument[0] == u'/') &&
         (argument[1] == lower || argument[1] == lower - (u'a' - u'A')) && argument[2] == u':';
}

char16_t Folded(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool SafeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Appends value as exactly width decimal digits (the lowest ones).
void AppendDigits(char16_t*& p, uint32_t value, int width) {
  // Filling from the right gives leading zeros and drops the digits that do not fit: 7 in width 2
  // becomes 07.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  }
  p += width;
}

size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

uint64_t TakeSaveOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                        SaveOption& option) {
  option = SaveOption{false, nullptr};
  uint64_t count = 0;
  for (uint64_t i = 0; i < argc; ++i) {
    // argv[0] is the program's name, never an option.
    if (i > 0 && IsColonOption(argv[i], u's')) {
      // The name points into the argument string, not to a copy, so that string must outlive
      // option.
      option = SaveOption{true, argv[i] + 3};
      continue;
    }
    kept[count++] = argv[i];
  }
  kept[count] = nullptr;
  return count;
}

uint64_t TakeFolderOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                          FolderOption& option) {
  option = FolderOption{false, nullptr};
  uint64_t count = 0;
  for (uint64_t i = 0; i < argc; ++i) {
    const char16_t* argument = argv[i];
    if (i > 0 && IsColonOption(argument, u'o')) {
      option = FolderOption{true, argument + 3};
      continue;
    }
    // count never exceeds i, so when kept is argv each write lands on an entry that was already
    // read.
    kept[count++] = argument;
  }
  kept[count] = nullptr;
  return count;
}

bool SameFileName(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  for (size_t i = 0;; ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
    if (a[i] == 0) return true;
  }
}

void MakeSaveStem(const MachineIdentity& identity, const ClockTime& clock, uint32_t counter,
                  char16_t out[kSaveStemChars]) {
  char uuid[37];
  const char* source = "unknown";
  if (identity.SerialNumber.Given && identity.SerialNumber.Text[0] != 0) {
    source = identity.SerialNumber.Text;
  } else if (identity.UuidState == SmbiosUuid::Given) {
    FormatSmbiosUuid(identity, uuid);
    source = uuid;
  }
  char16_t* p = out;
  for (size_t i = 0; source[i] != 0 && i < kSmbiosTextChars; ++i) {
    *p++ = SafeNameChar(source[i]) ? static_cast<char16_t>(source[i]) : u'_';
  }
  *p++ = u'-';
  const bool valid = clock.Valid;
  AppendDigits(p, valid ? clock.Year : 0, 4);
  AppendDigits(p, valid ? clock.Month : 0, 2);
  AppendDigits(p, valid ? clock.Day : 0, 2);
  *p++ = u'-';
  AppendDigits(p, valid ? clock.Hour : 0, 2);
  AppendDigits(p, valid ? clock.Minute : 0, 2);
  AppendDigits(p, valid ? clock.Second : 0, 2);
  if (counter >= 2) {
    *p++ = u'-';
    int width = 1;
    // Counter 12 takes one pass here, which gives width 2 and the suffix -12.
    for (uint32_t v = counter; v >= 10 && width < 9; v /= 10) ++width;
    AppendDigits(p, counter, width);
  }
  *p = 0;
}

bool JoinSavePath(const char16_t* folder, const char16_t* stem, const char16_t* extension,
                  char16_t* out, size_t room) {
  const size_t folderLength = Length(folder);
  // fs0: is joined as it stands and fs0:\logs gets a backslash; an empty folder gets none, which
  // leaves a bare file name.
  const bool separator =
      folderLength > 0 && folder[folderLength - 1] != u'\\' && folder[folderLength - 1] != u':';
  const size_t total = folderLength + (separator ? 1 : 0) + Length(stem) + Length(extension);
  // The added 1 is the terminator. The test comes before the first write, so out is untouched when
  // the path does not fit.
  if (total + 1 > room) return false;
  char16_t* p = out;
  for (const char16_t* s = folder; *s != 0; ++s) *p++ = *s;
  if (separator) *p++ = u'\\';
  for (const char16_t* s = stem; *s != 0; ++s) *p++ = *s;
  for (const char16_t* s = extension; *s != 0; ++s) *p++ = *s;
  *p = 0;
  return true;
}

}  // namespace q64::record
