// Strict reading of one YAML mapping of a profile: every key must be known,
// every value of the right type and range, and every problem names the line.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

int LineOf(const yaml::Node& node);

class YamlFields {
 public:
  // what names the mapping in messages ("firmware", "files entry").
  YamlFields(const yaml::Node& node, const std::string& file, const std::string& what);

  bool Has(const std::string& key) const;
  yaml::Node Get(const std::string& key);  // marks the key used; null node if absent

  uint64_t Number(const std::string& key, uint64_t fallback, uint64_t min = 0,
                  uint64_t max = UINT64_MAX);
  uint64_t RequiredNumber(const std::string& key, uint64_t min = 0, uint64_t max = UINT64_MAX);
  bool Bool(const std::string& key, bool fallback);
  std::string Text(const std::string& key, const std::string& fallback);
  std::string RequiredText(const std::string& key);
  // One of the given words.
  std::string Choice(const std::string& key, const std::vector<std::string>& words,
                     const std::string& fallback);

  // Rejects keys nobody asked for. Call after reading every key.
  void Finish();

  [[noreturn]] void Fail(const yaml::Node& at, const std::string& problem) const;
  // Counts count bytes the profile asks for at at against its budget
  // (platforms/profile/ProfileLoadState.h); what names them in the message.
  void Charge(const yaml::Node& at, uint64_t count, const std::string& what) const;
  const std::string& File() const { return file_; }
  int Line() const { return LineOf(node_); }

 private:
  yaml::Node node_;
  std::string file_;
  std::string what_;
  std::set<std::string> used_;
};

// Scalar conversions with the same strictness, for list items.
uint64_t ParseNumber(const yaml::Node& node, const std::string& file, uint64_t min = 0,
                     uint64_t max = UINT64_MAX);
// The registry form of a GUID or UUID, 8-4-4-4-12 hex digits (UEFI 2.x
// Appendix A): its 16 bytes in the order the text gives them, or false.
bool ParseRegistryText(const std::string& text, uint8_t (&bytes)[16]);
// Hex bytes: pairs of hex digits, blanks and line ends between them ignored.
// With given, ".." stands for a byte a capture does not hold (read as 0
// here); given then receives one flag per byte, or stays empty when every
// byte is given.
std::vector<uint8_t> ParseHexBytes(const yaml::Node& node, const std::string& file,
                                   std::vector<bool>* given = nullptr);
// Raw contents from exactly one of hex:, text:, source: (a regular file
// inside the profile's folder, unless the load allows any), optionally grown
// to size: with fill:. Every byte counts against the profile's budget.
std::vector<uint8_t> ParseContents(YamlFields& fields, const std::string& baseDirectory,
                                   std::vector<bool>* given = nullptr);
// The runs of given bytes, as (offset, length), of contents of size bytes
// whose given flags ParseContents filled (empty: one run of all of them).
std::vector<std::pair<uint64_t, uint64_t>> GivenRuns(const std::vector<bool>& given, uint64_t size);

}  // namespace q64::sim
