#include "platforms/profile/YamlFields.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platforms/profile/HostFile.h"
#include "platforms/profile/ProfileLoadState.h"

namespace q64::sim {
namespace {

std::string Scalar(const yaml::Node& node, const std::string& file, const std::string& what) {
  if (!node.IsScalar()) {
    throw ProfileError(file, LineOf(node), what + " must be a single value");
  }
  return node.Scalar();
}

std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

uint64_t NumberOf(const yaml::Node& node, const std::string& file, uint64_t min, uint64_t max,
                  const std::string& label);

// One item's byte contents at most (the budget bounds them all together).
constexpr uint64_t kMaxContents = kProfileByteBudget;

}  // namespace

ProfileError::ProfileError(const std::string& file, int line, const std::string& problem)
    : std::runtime_error(
          OneLine(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + problem)),
      file_(file),
      line_(line),
      problem_(problem) {}

int LineOf(const yaml::Node& node) {
  yaml::Mark mark = node.Mark();
  return mark.line >= 0 ? mark.line + 1 : 0;
}

YamlFields::YamlFields(const yaml::Node& node, const std::string& file, const std::string& what)
    : node_(node), file_(file), what_(what) {
  if (!node.IsMap()) throw ProfileError(file, LineOf(node), what + " must be a mapping of keys");
  for (const auto& item : node) {
    if (!item.first.IsScalar()) throw ProfileError(file, LineOf(item.first), "a key must be a word");
  }
}

bool YamlFields::Has(const std::string& key) const { return node_[key].IsDefined(); }

yaml::Node YamlFields::Get(const std::string& key) {
  used_.insert(key);
  yaml::Node value = node_[key];
  if (value.IsDefined() && value.IsNull()) {
    // A null value's mark points past it; the key's line is the useful one.
    for (const auto& item : node_) {
      if (item.first.Scalar() == key) Fail(item.first, "'" + key + "' has no value");
    }
  }
  return value;
}

uint64_t YamlFields::Number(const std::string& key, uint64_t fallback, uint64_t min,
                            uint64_t max) {
  yaml::Node value = Get(key);
  if (!value.IsDefined()) return fallback;
  return NumberOf(value, file_, min, max, "'" + key + "': ");
}

uint64_t YamlFields::RequiredNumber(const std::string& key, uint64_t min, uint64_t max) {
  if (!Has(key)) Fail(node_, what_ + " needs '" + key + "'");
  return Number(key, 0, min, max);
}

bool YamlFields::Bool(const std::string& key, bool fallback) {
  yaml::Node value = Get(key);
  if (!value.IsDefined()) return fallback;
  std::string text = Scalar(value, file_, "'" + key + "'");
  if (text == "true" || text == "yes" || text == "on") return true;
  if (text == "false" || text == "no" || text == "off") return false;
  Fail(value, "'" + key + "' must be true or false, not '" + text + "'");
}

std::string YamlFields::Text(const std::string& key, const std::string& fallback) {
  yaml::Node value = Get(key);
  if (!value.IsDefined()) return fallback;
  return Scalar(value, file_, "'" + key + "'");
}

std::string YamlFields::RequiredText(const std::string& key) {
  if (!Has(key)) Fail(node_, what_ + " needs '" + key + "'");
  return Text(key, "");
}

std::string YamlFields::Choice(const std::string& key, const std::vector<std::string>& words,
                               const std::string& fallback) {
  yaml::Node value = Get(key);
  if (!value.IsDefined()) return fallback;
  std::string text = Scalar(value, file_, "'" + key + "'");
  std::string list;
  for (const std::string& word : words) {
    if (word == text) return text;
    list += (list.empty() ? "" : ", ") + word;
  }
  Fail(value, "'" + key + "' must be one of " + list + ", not '" + text + "'");
}

void YamlFields::Finish() {
  for (const auto& item : node_) {
    std::string key = item.first.Scalar();
    if (used_.count(key) == 0) {
      Fail(item.first, "unknown key '" + key + "' in " + what_);
    }
  }
}

void YamlFields::Fail(const yaml::Node& at, const std::string& problem) const {
  throw ProfileError(file_, LineOf(at), problem);
}

uint64_t ParseNumber(const yaml::Node& node, const std::string& file, uint64_t min, uint64_t max) {
  return NumberOf(node, file, min, max, "");
}

namespace {

uint64_t NumberOf(const yaml::Node& node, const std::string& file, uint64_t min, uint64_t max,
                  const std::string& label) {
  std::string text = Scalar(node, file, label.empty() ? "a number" : label + "the value");
  const char* begin = text.c_str();
  bool ok = !text.empty() && text[0] != '-' && text[0] != '+' && text[0] != ' ';
  unsigned long long value = 0;
  if (ok) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      begin += 2;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
      base = 2;
      begin += 2;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(begin, &end, base);
    ok = errno == 0 && end != begin && *end == 0 && *begin != '-' && *begin != '+' &&
         *begin != ' ';
    if (errno == ERANGE) {
      throw ProfileError(file, LineOf(node), label + "number '" + text + "' does not fit 64 bits");
    }
  }
  if (!ok) throw ProfileError(file, LineOf(node), label + "'" + text + "' is not a number");
  if (value < min || value > max) {
    throw ProfileError(file, LineOf(node),
                       label + "number " + text + " is out of range " + Hex(min) + " to " + Hex(max));
  }
  return value;
}

}  // namespace

namespace {

constexpr int8_t kBlank = -2;

// Each byte's value as a hex digit; kBlank for a blank or line end, -1 for
// anything else.
struct HexTable {
  int8_t value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
    value[' '] = value['\n'] = value['\t'] = value['\r'] = kBlank;
  }
  int operator[](unsigned char c) const { return value[c]; }
};

constexpr HexTable kHexValue;

}  // namespace

std::vector<uint8_t> ParseHexBytes(const yaml::Node& node, const std::string& file,
                                   std::vector<bool>* given) {
  const std::string& text = node.IsScalar() ? node.Scalar() : Scalar(node, file, "hex bytes");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && given != nullptr && high < 0 && i + 1 < text.size() && text[i + 1] == '.') {
      // A byte the capture does not hold.
      if (given->empty()) given->assign(bytes.size(), true);
      given->push_back(false);
      bytes.push_back(0);
      ++i;
      continue;
    }
    int digit = kHexValue[static_cast<unsigned char>(c)];
    if (digit == kBlank) {
      if (high >= 0) throw ProfileError(file, LineOf(node), "hex bytes must be pairs of digits");
      continue;
    }
    if (digit < 0) {
      throw ProfileError(file, LineOf(node), std::string("'") + c + "' is not a hex digit");
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      if (given != nullptr && !given->empty()) given->push_back(true);
      high = -1;
    }
  }
  if (high >= 0) throw ProfileError(file, LineOf(node), "hex bytes must be pairs of digits");
  ChargeBytes(bytes.size(), file, LineOf(node), "these hex bytes");
  return bytes;
}

void YamlFields::Charge(const yaml::Node& at, uint64_t count, const std::string& what) const {
  ChargeBytes(count, file_, LineOf(at), what);
}

bool ParseRegistryText(const std::string& text, uint8_t (&bytes)[16]) {
  if (text.size() != 36) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return false;
      ++at;
    }
    int high = digit(text[at]);
    int low = digit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  return true;
}

namespace {

std::vector<uint8_t> ReadSource(YamlFields& fields, const std::string& baseDirectory) {
  yaml::Node node = fields.Get("source");
  std::string name = fields.Text("source", "");
  // A file name ends at no NUL: cut there it would name another file.
  if (name.find('\0') != std::string::npos) fields.Fail(node, "a source name holds a NUL character");
  std::string problem;
  std::string path =
      ResolveSourcePath(baseDirectory, name, CurrentLoadOptions().SourceAnywhere, problem);
  if (path.empty()) fields.Fail(node, problem);
  std::string data;
  // The path is resolved already: a link put in its place since is refused.
  FileProblem read = ReadRegularFile(path, kMaxContents, data, true);
  if (read != FileProblem::None) {
    fields.Fail(node, "source file '" + name + "' " + DescribeFileProblem(read, kMaxContents));
  }
  fields.Charge(node, data.size(), "source file '" + name + "'");
  if (CurrentLoadOptions().SourcesRead != nullptr) CurrentLoadOptions().SourcesRead->push_back(path);
  return std::vector<uint8_t>(data.begin(), data.end());
}

}  // namespace

std::vector<uint8_t> ParseContents(YamlFields& fields, const std::string& baseDirectory,
                                   std::vector<bool>* given) {
  int sources = (fields.Has("hex") ? 1 : 0) + (fields.Has("text") ? 1 : 0) +
                (fields.Has("source") ? 1 : 0);
  if (sources > 1) {
    fields.Fail(fields.Get("hex").IsDefined() ? fields.Get("hex") : fields.Get("text"),
                "give only one of hex, text and source");
  }
  std::vector<uint8_t> bytes;
  if (fields.Has("hex")) {
    bytes = ParseHexBytes(fields.Get("hex"), fields.File(), given);
  } else if (fields.Has("text")) {
    yaml::Node node = fields.Get("text");
    std::string text = fields.Text("text", "");
    fields.Charge(node, text.size(), "'text'");
    bytes.assign(text.begin(), text.end());
  } else if (fields.Has("source")) {
    bytes = ReadSource(fields, baseDirectory);
  }
  uint64_t fill = fields.Number("fill", 0, 0, 0xFF);
  if (fields.Has("size")) {
    yaml::Node node = fields.Get("size");
    uint64_t size = fields.Number("size", 0, 0, kMaxContents);
    if (size < bytes.size()) {
      fields.Fail(node, "size " + Hex(size) + " is smaller than the " +
                            std::to_string(bytes.size()) + " bytes given");
    }
    fields.Charge(node, size - bytes.size(), "'size' " + Hex(size));
    bytes.resize(size, static_cast<uint8_t>(fill));
    if (given != nullptr && !given->empty()) given->resize(size, true);
  }
  return bytes;
}

std::vector<std::pair<uint64_t, uint64_t>> GivenRuns(const std::vector<bool>& given,
                                                     uint64_t size) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  if (given.empty()) {
    if (size != 0) runs.emplace_back(0, size);
    return runs;
  }
  for (uint64_t i = 0; i < given.size();) {
    if (!given[i]) {
      ++i;
      continue;
    }
    uint64_t start = i;
    while (i < given.size() && given[i]) ++i;
    runs.emplace_back(start, i - start);
  }
  return runs;
}

}  // namespace q64::sim
