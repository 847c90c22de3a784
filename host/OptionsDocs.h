// The manual page quorlin64(1) and the bash completion, both made from the
// one options table (host/Options.h) so that neither can drift from --help.
#pragma once

#include <string>

namespace q64::host {

// The page in man(7) macros; date is its .TH date ("2026-12-31").
std::string ManPage(const std::string& date);

// A bash completion script for quorlin64 (complete -F).
std::string BashCompletion();

}  // namespace q64::host
