/*
 * Reads whole or length-limited files and picks values out of small kernel text formats. The
 * parsers take text that was already read, not paths. ParseNumberText is the number reader under
 * the CPU list, cpuinfo and systab parsers, so its rules on signs, prefixes and trailing
 * characters hold for them too.
 */
#include "platforms/linux/LinuxFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace q64::live {

std::optional<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty string, not nullopt: only text gets its failbit set then, and
  // that is not tested.
  return text.str();
}

std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path) {
  auto text = ReadTextFile(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path, uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // In steps, so that a file much shorter than the limit costs no more.
  constexpr uint64_t kStep = 0x10000;
  std::vector<uint8_t> bytes;
  while (bytes.size() < limit) {
    const uint64_t want = std::min<uint64_t>(kStep, limit - bytes.size());
    const size_t had = bytes.size();
    bytes.resize(had + want);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(want));
    // Cuts the buffer back to what arrived, so a short last read leaves no zero bytes at the end.
    bytes.resize(had + static_cast<size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    if (!in) break;
  }
  return bytes;
}

std::optional<uint64_t> ParseNumberText(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\n");
  size_t last = text.find_last_not_of(" \t\n");
  if (first == std::string::npos) return std::nullopt;
  std::string word = text.substr(first, last - first + 1);
  // strtoull would accept a minus sign and wrap the value around, so signs are refused first.
  if (word.empty() || word[0] == '-' || word[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 goes by the prefix: "0x2c" and "44" both give 44, while "010" is octal 8. Trailing
  // characters and overflow (errno) are refused below.
  unsigned long long value = std::strtoull(word.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != 0) return std::nullopt;
  return value;
}

std::optional<std::vector<uint32_t>> ParseCpuList(const std::string& text) {
  std::vector<uint32_t> cpus;
  std::string list = text.substr(0, text.find_first_of("\n"));
  if (list.empty()) return std::nullopt;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    size_t dash = item.find('-');
    auto first = ParseNumberText(item.substr(0, dash));
    auto last = dash == std::string::npos ? first : ParseNumberText(item.substr(dash + 1));
    // Decimal CPU numbers only, in rising ranges of a sane size.
    if (!first || !last || *last < *first || *last >= 0x10000) return std::nullopt;
    // "0-3,6" gives 0, 1, 2, 3, 6; a lone number is a range whose last equals its first.
    for (uint64_t cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<uint32_t>(cpu));
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

std::map<uint32_t, std::map<std::string, std::string>> ParseCpuInfo(const std::string& text) {
  std::map<uint32_t, std::map<std::string, std::string>> blocks;
  // Points into blocks, whose elements stay in place as others are added. While it is null, before
  // a readable processor number, fields are dropped.
  std::map<std::string, std::string>* current = nullptr;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key = key.substr(0, key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start);
    if (key == "processor") {
      auto number = ParseNumberText(value);
      current = number ? &blocks[static_cast<uint32_t>(*number)] : nullptr;
    } else if (current != nullptr) {
      (*current)[key] = value;
    }
  }
  return blocks;
}

std::optional<uint64_t> SystabEntry(const std::string& text, const std::string& key) {
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The "=" is part of the match, so "ACPI" does not hit an "ACPI20=" line. The first matching
    // line decides, even when its value is no number.
    if (line.rfind(key + "=", 0) == 0) return ParseNumberText(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::string ActiveLockdown(const std::string& text) {
  size_t open = text.find('[');
  size_t close = text.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return "";
  // In "none [integrity] confidentiality" the brackets are at 5 and 15, so 9 characters from 6 on
  // are taken.
  return text.substr(open + 1, close - open - 1);
}

}  // namespace q64::live
