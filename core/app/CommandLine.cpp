/*
 * Turns the argument vector into RunOptions. The walk matches an argument by prefix against a
 * table of forms, then sets flags, adds display bits or stores a file name. The caller passes
 * options already cleared, since most fields are only ever set here. A help request or an unknown
 * selection letter stops the walk: what came before stays set and what follows is not read.
 */
#include "app/CommandLine.h"

#include "report/Console.h"
#include "common/Text.h"

namespace q64 {
namespace {

enum class OptionKind : uint8_t {
  Help,
  Verbose,
  Page,
  SelectionInline,
  SelectionNext,
  AcmInline,
  AcmNext,
  SinitWarning,
};

struct OptionForm {
  const char16_t* Text;
  OptionKind Kind;
};

// Tested in this order; the first form that prefixes the argument decides.
constexpr OptionForm kForms[] = {
    {u"-?", OptionKind::Help},
    {u"-h", OptionKind::Help},
    {u"-H", OptionKind::Help},
    {u"/h", OptionKind::Help},
    {u"/H", OptionKind::Help},
    {u"-v:", OptionKind::Verbose},
    {u"-V:", OptionKind::Verbose},
    {u"/v:", OptionKind::Verbose},
    {u"/V:", OptionKind::Verbose},
    {u"-p", OptionKind::Page},
    {u"-P", OptionKind::Page},
    {u"/p", OptionKind::Page},
    {u"/P", OptionKind::Page},
    {u"-c:", OptionKind::SelectionInline},
    {u"-C:", OptionKind::SelectionInline},
    {u"/c:", OptionKind::SelectionInline},
    {u"/C:", OptionKind::SelectionInline},
    {u"-c", OptionKind::SelectionNext},
    {u"-C", OptionKind::SelectionNext},
    {u"/c", OptionKind::SelectionNext},
    {u"/C", OptionKind::SelectionNext},
    {u"-a:", OptionKind::AcmInline},
    {u"-A:", OptionKind::AcmInline},
    {u"/a:", OptionKind::AcmInline},
    {u"/A:", OptionKind::AcmInline},
    {u"-a", OptionKind::AcmNext},
    {u"-A", OptionKind::AcmNext},
    {u"/a", OptionKind::AcmNext},
    {u"/A", OptionKind::AcmNext},
    {u"-d", OptionKind::SinitWarning},
    {u"-D", OptionKind::SinitWarning},
    {u"/d", OptionKind::SinitWarning},
    {u"/D", OptionKind::SinitWarning},
};

// A prefix is enough, so "-help" matches "-h". The "-c:" and "-a:" rows must stay ahead of "-c"
// and "-a": in the other order "-c:pt" would match "-c" and take its letters from the next
// argument.
const OptionForm* MatchForm(const char16_t* argument) {
  for (const OptionForm& form : kForms) {
    if (TextStartsWith(argument, form.Text)) return &form;
  }
  return nullptr;
}

void StoreAcmFileName(RunOptions& options, const char16_t* value) {
  options.AcmFileName[0] = 0;
  options.AcmFileNameTooLong = false;
  if (value == nullptr || value[0] == u'-') return;
  options.AcmFileNameGiven = true;
  size_t length = TextLength(value);
  // One element is kept for the closing zero, so the longest name that fits has kAcmFileNameChars
  // - 1 characters. The copy below runs to i == length to take that zero along.
  if (length >= kAcmFileNameChars) {
    options.AcmFileNameTooLong = true;
    return;
  }
  for (size_t i = 0; i <= length; ++i) options.AcmFileName[i] = value[i];
}

}  // namespace

// Letters combine by OR: "pt" gives 0x01 | 0x40 = 0x41. Bits set before an unknown letter remain
// set. A null pointer, from "-c" as the last argument, or an empty string selects nothing and
// still succeeds.
bool ParseSelection(Platform& platform, RunOptions& options, const char16_t* letters) {
  if (letters == nullptr) return true;
  for (const char16_t* p = letters; *p != 0; ++p) {
    switch (*p) {
      case u'A':
      case u'a':
        // This letter ends the scan, so "ax" is accepted while "xa" is rejected. kShowAll contains
        // kShowAcm, hence the request for a module as well.
        options.DisplaySelection |= kShowAll;
        options.AcmRequested = true;
        return true;
      case u'P':
      case u'p':
        options.DisplaySelection |= kShowProcessor;
        break;
      case u'C':
      case u'c':
        options.DisplaySelection |= kShowChipset;
        break;
      case u'R':
      case u'r':
        options.DisplaySelection |= kShowRegisters;
        break;
      case u'H':
      case u'h':
        options.DisplaySelection |= kShowHeap;
        break;
      case u'T':
      case u't':
        options.DisplaySelection |= kShowTpm;
        break;
      case u'V':
      case u'v':
        options.DisplaySelection |= kShowIoq;
        break;
      default:
        ConsolePrint(platform, u"Unrecognized selection (%c)\n", *p);
        return false;
    }
  }
  return true;
}

void ParseCommandLine(Platform& platform, RunOptions& options, uint64_t argc,
                      const char16_t* const* argv) {
  for (uint64_t i = 1; i < argc; ++i) {
    const char16_t* argument = argv[i];
    if (argument == nullptr) continue;
    const OptionForm* form = MatchForm(argument);
    // The value taken by "-c" or "-a" comes back here as an argument of its own; "pt" matches no
    // form and is skipped.
    if (form == nullptr) continue;
    // A value from the next argument does not consume it: the next pass
    // examines the same text as an option.
    const char16_t* next = i + 1 < argc ? argv[i + 1] : nullptr;
    switch (form->Kind) {
      case OptionKind::Help:
        options.HelpRequested = true;
        return;
      case OptionKind::Verbose:
        break;
      case OptionKind::Page:
        platform.ShellEnablePageBreak();
        break;
      case OptionKind::SelectionInline:
      case OptionKind::SelectionNext: {
        const char16_t* letters =
            form->Kind == OptionKind::SelectionInline ? argument + TextLength(form->Text) : next;
        if (!ParseSelection(platform, options, letters)) {
          options.SelectionRejected = true;
          return;
        }
        break;
      }
      case OptionKind::AcmInline:
        options.AcmRequested = true;
        // The form is three characters long. A bare "-a:" requests a module but names no file.
        if (TextLength(argument) > 3) StoreAcmFileName(options, argument + 3);
        break;
      case OptionKind::AcmNext:
        options.AcmRequested = true;
        StoreAcmFileName(options, next);
        break;
      case OptionKind::SinitWarning:
        options.SinitVersionWarning = true;
        break;
    }
  }
}

}  // namespace q64
