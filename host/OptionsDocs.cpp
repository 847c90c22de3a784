/*
 * Builds the manual page and the bash completion script as plain strings, both by walking
 * OptionTable(), so a new table row shows up in each without a change here. ManPage passes table
 * text through the Roff helpers, which escape it, and writes its fixed prose as ready-made roff.
 * BashCompletion first sorts the options by how they take a value, then pastes the resulting lists
 * into a fixed script. No state is shared between the two.
 */
#include "host/OptionsDocs.h"

#include <cctype>

#include "host/Options.h"
#include "report/Console.h"

namespace q64::host {
namespace {

std::string VersionNumber() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionBuild);
}

// Text for a roff line: backslashes and hyphens escaped, and a control
// character at the line's start made plain.
std::string Roff(const std::string& text) {
  // Escaping goes character by character into a new string, so a backslash added for a hyphen is
  // not escaped again: "a-b" becomes "a\-b".
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Without the zero-width \& in front, roff would take a line such as ".efi" for a request and
  // drop it from the page.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// "--decode-error VALUE [--mch-family N]" with the options bold and the
// placeholders italic.
std::string RoffSynopsis(const std::string& synopsis) {
  std::string out;
  std::string word;
  // Ends the current word, if there is one, in its font. The first character decides: a hyphen
  // means an option, anything else a placeholder.
  auto flush = [&] {
    if (word.empty()) return;
    out += (word[0] == '-' ? "\\fB" : "\\fI") + Roff(word) + "\\fR";
    word.clear();
  };
  for (char c : synopsis) {
    // An equals sign splits only a word that began with a hyphen: "--mode=KIND" gives a bold
    // "--mode", a plain "=" and an italic "KIND", while "A=B" stays one italic word. Separators
    // are copied as they are, so brackets and blanks keep their places.
    if (c == ' ' || c == '[' || c == ']' || (c == '=' && !word.empty() && word[0] == '-')) {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

// The help column's lines, one roff line each.
std::string RoffLines(const char* text) {
  std::string out;
  std::string line;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\n') {
      out += Roff(line) + "\n";
      line.clear();
    } else {
      line += *p;
    }
  }
  // A text that does not end in a line feed still gets its last line ended, so the next macro
  // starts on a line of its own.
  if (!line.empty()) out += Roff(line) + "\n";
  return out;
}

// An option with two values counts whatever its placeholder says; otherwise FILE anywhere in the
// placeholder is enough.
bool TakesFiles(const OptionSpec& option) {
  const std::string placeholder = option.placeholder;
  return option.kind == ValueKind::Two || placeholder.find("FILE") != std::string::npos;
}

bool TakesFolder(const OptionSpec& option) {
  return std::string(option.placeholder) == "DIR";
}

bool HasValue(const OptionSpec& option) {
  return option.kind != ValueKind::None && option.kind != ValueKind::EndOfOptions;
}

}  // namespace

// The date goes into the .TH line unquoted and unescaped, so it must be a single non-empty word; a
// blank in it, or no date, would shift the version into another field.
std::string ManPage(const std::string& date) {
  std::string page;
  page += ".\\\" The options of this page come from the program's options table.\n";
  page += ".TH QUORLIN64 1 " + date + " \"quorlin64 " + VersionNumber() + "\" \"User Commands\"\n";
  page += ".SH NAME\n";
  page += "quorlin64 \\- QEL platform readiness diagnostic\n";
  page += ".SH SYNOPSIS\n";
  page += ".B quorlin64\n";
  page += ".RI [ \"HOST OPTIONS\" ]\n";
  page += ".RI [ \"QUORLIN64 OPTIONS\" ]\n";
  page += ".SH DESCRIPTION\n";
  page += ".B quorlin64\n";
  page +=
      "runs the QUORLIN64 QEL readiness diagnostic on a simulated platform described\n"
      "by a platform profile (a YAML file, or a capture saved by the UEFI program),\n"
      "or, with\n"
      ".BR \\-\\-live ,\n"
      "on the machine itself from Linux.\n"
      "It reads the processors, the chipset, the QEL public registers and heap,\n"
      "the ACMs, the TPM and the ACPI tables, runs its configuration checks and\n"
      "gives one of three verdicts: QEL disabled in firmware, FAILURE with the\n"
      "list of errors, or SUCCESS.\n"
      ".PP\n"
      "Every argument that does not start with\n"
      ".B \\-\\-\n"
      "is handed to the diagnostic exactly as the UEFI Shell would hand it;\n"
      ".B quorlin64 \\-h\n"
      "prints the diagnostic's own usage text.\n";
  // The order of this list is the order of the sections. An option whose group is not in it would
  // be left out of the page.
  for (HelpGroup group : {HelpGroup::Host, HelpGroup::Report, HelpGroup::Offline}) {
    std::string title = HelpGroupTitle(group);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    page += ".SH \"" + Roff(title) + "\"\n";
    // The table is scanned again for every group, so options keep their table order within a
    // section even if the groups are mixed in the table.
    for (const OptionSpec& option : OptionTable()) {
      if (option.group != group) continue;
      page += ".TP\n";
      page += RoffSynopsis(OptionSynopsis(option)) + "\n";
      page += RoffLines(option.help);
      if (option.subOptionOf != nullptr) {
        // .BR sets its arguments in bold and roman by turns, so the option is bold and the full
        // stop after it plain.
        page += "Only with\n.BR " + Roff(option.subOptionOf) + " .\n";
      }
    }
  }
  page += ".SH \"EXIT STATUS\"\n";
  page += RoffLines(ExitStatusText());
  page += ".PP\n";
  page += "With\n.BR \\-\\-exit\\-status=verdict :\n";
  page += "0 SUCCESS, 10 FAILURE, 11 QEL disabled in the BIOS, 12 after a launch,\n";
  page += "13 when the run ended before its verdict.\n";
  page += ".SH FILES\n";
  page += ".TP\n";
  page += ".I /usr/share/quorlin64/QUORLIN64.efi\n";
  page += "the UEFI Shell application, to copy onto a FAT volume of the machine under test\n";
  page += ".TP\n";
  page += ".I /usr/share/quorlin64/report.schema.json\n";
  page += "the JSON Schema of the report written by\n.BR \\-\\-json\n";
  page += ".TP\n";
  page += ".I /etc/default/quorlin64\n";
  page += "the settings of the daily live check (quorlin64.service, quorlin64.timer)\n";
  page += ".SH \"SEE ALSO\"\n";
  page += "The documents in\n.IR /usr/share/doc/quorlin64 :\n";
  page += "the report (json.md), the metrics (metrics.md), profiles (profile.md),\n";
  page += "the offline commands (offline.md).\n";
  return page;
}

std::string BashCompletion() {
  std::string files;
  std::string folders;
  std::string values;  // a value that cannot be guessed: complete nothing
  std::string joinedChoices;
  std::string words;
  for (const OptionSpec& option : OptionTable()) {
    const std::string name = option.name;
    if (!words.empty()) words += " ";
    // A joined option has its value in the same word, so it is offered with its "=" and goes into
    // neither files nor values, which are matched against the previous word.
    if (option.kind == ValueKind::Joined) {
      words += name + "=";
      if (option.choices != nullptr) {
        joinedChoices += "    " + name + "=*) choices=\"" + option.choices + "\" ;;\n";
      } else if (TakesFolder(option)) {
        // DIR is a marker here, not a choice: the script tests for it before it treats choices as
        // a word list.
        joinedChoices += "    " + name + "=*) choices=DIR ;;\n";
      }
      continue;
    }
    words += name;
    if (!HasValue(option)) continue;
    // Both lists become bash case patterns, hence the "|" between names: two options give
    // "--a|--b".
    std::string& list = TakesFiles(option) || TakesFolder(option) ? files : values;
    if (!list.empty()) list += "|";
    list += name;
  }
  std::string script;
  script += "# bash completion for quorlin64, made from its options table -*- shell-script -*-\n";
  script += "_quorlin64_files() {\n";
  script += "  if declare -F _filedir >/dev/null; then _filedir \"$@\"; else\n";
  // With a line feed as the only separator, a file name with blanks stays one candidate.
  script += "    local IFS=$'\\n'\n";
  script += "    if [[ $1 == -d ]]; then COMPREPLY=($(compgen -d -- \"$cur\"));\n";
  script += "    else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n";
  script += "  fi\n";
  script += "}\n";
  script += "_quorlin64() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} choices=\n";
  script += "  COMPREPLY=()\n";
  script += "  local i\n";
  // The loop stops before the word being typed, so a "--" under the cursor still completes to
  // options, while an earlier one ends completion with no candidates.
  script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  script += "    [[ ${COMP_WORDS[i]} == -- ]] && return 0\n";
  script += "  done\n";
  script += "  case $prev in\n";
  // An empty list must leave its branch out, since a case branch without a pattern is a bash
  // syntax error.
  if (!files.empty()) script += "    " + files + ") _quorlin64_files; return 0 ;;\n";
  if (!values.empty()) script += "    " + values + ") return 0 ;;\n";
  script += "  esac\n";
  script += "  case $cur in\n";
  script += joinedChoices;
  script += "  esac\n";
  script += "  if [[ $choices == DIR ]]; then\n";
  script += "    local prefix=${cur%%=*}=\n";
  script += "    cur=${cur#*=}\n";
  script += "    _quorlin64_files -d\n";
  script += "    COMPREPLY=(\"${COMPREPLY[@]/#/$prefix}\")\n";
  script += "    return 0\n";
  script += "  fi\n";
  script += "  if [[ -n $choices ]]; then\n";
  script += "    COMPREPLY=($(compgen -P \"${cur%%=*}=\" -W \"$choices\" -- \"${cur#*=}\"))\n";
  script += "    return 0\n";
  script += "  fi\n";
  script += "  if [[ $cur == --* ]]; then\n";
  script += "    COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))\n";
  // When the only candidate ends in "=", no blank is added after it, so the value can follow
  // directly. A shell without compopt just adds the blank.
  script += "    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n";
  script += "    return 0\n";
  script += "  fi\n";
  script += "  _quorlin64_files\n";
  script += "}\n";
  script += "complete -F _quorlin64 quorlin64\n";
  return script;
}

}  // namespace q64::host
