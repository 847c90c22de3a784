/*
 * Turns a profile's 'remapping' list into the raw bytes of DMAR structures, one entry after
 * another. LoadDmarStructures reads an entry's type, has StructureBody lay out the part after the
 * four-byte header, then writes type, length and body. Each device scope is built in a buffer of
 * its own, because its length stands before its path. An entry used again through an alias is
 * copied from a map instead of being built again. What is made here counts against the byte budget
 * of the load under way.
 */
#include "platforms/profile/ProfileDmar.h"

#include <cstddef>
#include <map>
#include <optional>

#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxScope = 0xFF;
constexpr size_t kMaxStructure = 0xFFFF;
// Types 0 (DRHD) to 4 (ANDD) are described by their fields; others by bytes.
constexpr uint64_t kLastDescribedType = 4;

// Remapping structure types and device scope types as the ACPI DMAR table
// defines them.
const std::vector<std::string> kStructureTypes = {"drhd", "rmrr", "atsr", "rhsa", "andd"};
// Codes start at 1 here, so PutScopes passes 1 as firstCode: endpoint is 1, namespace 5. The order
// of the words decides their codes.
const std::vector<std::string> kScopeTypes = {"endpoint", "bridge", "ioapic", "hpet", "namespace"};

// Writes the low width bytes of value, lowest first: 0x1234 with width 2 becomes 34 12. Higher
// bits are dropped, so callers must bound the number when they read it.
void Put(Bytes& bytes, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One of the words (the first one stands for firstCode, the next for
// firstCode + 1...), or a number up to max.
uint64_t TypeCode(YamlFields& fields, const std::string& key, const std::vector<std::string>& words,
                  uint64_t firstCode, uint64_t max) {
  fields.RequiredText(key);
  yaml::Node node = fields.Get(key);
  for (size_t i = 0; i < words.size(); ++i) {
    if (node.Scalar() == words[i]) return firstCode + i;
  }
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ", ") + word;
  // Text that does not start with a digit, '-1' included, gets the message that lists the words;
  // the rest is left to ParseNumber.
  if (node.Scalar().empty() || node.Scalar()[0] < '0' || node.Scalar()[0] > '9') {
    fields.Fail(node, "'" + key + "' must be one of " + list + " or a number");
  }
  return ParseNumber(node, fields.File(), 0, max);
}

// path: a list of [device, function] pairs.
void PutPath(YamlFields& scope, Bytes& bytes) {
  yaml::Node path = scope.Get("path");
  if (!path.IsDefined()) return;
  if (!path.IsSequence()) scope.Fail(path, "'path' must be a list of [device, function] pairs");
  for (const yaml::Node& entry : path) {
    if (!entry.IsSequence() || entry.size() != 2) {
      scope.Fail(entry, "a path entry is a pair [device, function]");
    }
    // A PCI device number has 5 bits and a function number 3, but each takes a whole byte here:
    // [31, 7] becomes 1F 07. After the six bytes before the path, 124 pairs fit (254 bytes) and
    // the next one fails.
    Put(bytes, ParseNumber(entry[0], scope.File(), 0, 31), 1);
    Put(bytes, ParseNumber(entry[1], scope.File(), 0, 7), 1);
    // Checked as it grows, so that a long (aliased) path stops here.
    if (bytes.size() > kMaxScope) scope.Fail(entry, "a device scope holds at most 255 bytes");
  }
}

void PutScopes(YamlFields& fields, Bytes& bytes) {
  yaml::Node list = fields.Get("scopes");
  if (!list.IsDefined()) return;
  if (!list.IsSequence()) fields.Fail(list, "'scopes' must be a list");
  for (const yaml::Node& item : list) {
    YamlFields scope(item, fields.File(), "scopes entry");
    Bytes b;
    Put(b, TypeCode(scope, "type", kScopeTypes, 1, 0xFF), 1);
    Put(b, 0, 1);  // Length, below
    Put(b, 0, 2);  // reserved
    Put(b, scope.Number("enumeration-id", 0, 0, 0xFF), 1);
    Put(b, scope.Number("start-bus", 0, 0, 0xFF), 1);
    PutPath(scope, b);
    if (b.size() > kMaxScope) scope.Fail(item, "a device scope holds at most 255 bytes");
    // Length is known only once the path is in, so the zero at b[1] is replaced here: one path
    // pair gives 8. A 'length' in the profile wins even when it differs from the bytes built.
    b[1] = static_cast<uint8_t>(scope.Number("length", b.size(), 0, 0xFF));
    scope.Finish();
    bytes.insert(bytes.end(), b.begin(), b.end());
    // Leaves room for the four header bytes that LoadDmarStructures adds.
    if (bytes.size() > kMaxStructure - 4) {
      fields.Fail(item, "a remapping structure holds at most 65535 bytes");
    }
  }
}

// Returns what follows the type and length fields; the constant zeros are reserved bytes. Without
// scopes a DRHD gives 12 bytes and an RMRR 20.
Bytes StructureBody(YamlFields& fields, uint64_t type, const std::string& baseDirectory) {
  Bytes body;
  switch (type) {
    case 0:  // DRHD
      Put(body, fields.Number("flags", 0, 0, 0xFF), 1);
      Put(body, 0, 1);
      Put(body, fields.Number("segment", 0, 0, 0xFFFF), 2);
      Put(body, fields.RequiredNumber("base"), 8);
      PutScopes(fields, body);
      break;
    case 1:  // RMRR
      Put(body, 0, 2);
      Put(body, fields.Number("segment", 0, 0, 0xFFFF), 2);
      Put(body, fields.RequiredNumber("base"), 8);
      Put(body, fields.RequiredNumber("limit"), 8);
      PutScopes(fields, body);
      break;
    case 2:  // ATSR
      Put(body, fields.Number("flags", 0, 0, 0xFF), 1);
      Put(body, 0, 1);
      Put(body, fields.Number("segment", 0, 0, 0xFFFF), 2);
      PutScopes(fields, body);
      break;
    case 3:  // RHSA
      Put(body, 0, 4);
      Put(body, fields.RequiredNumber("base"), 8);
      Put(body, fields.Number("proximity-domain", 0, 0, 0xFFFFFFFF), 4);
      break;
    case 4: {  // ANDD
      Put(body, 0, 3);
      Put(body, fields.RequiredNumber("device-number", 0, 0xFF), 1);
      std::string name = fields.RequiredText("object-name");
      body.insert(body.end(), name.begin(), name.end());
      body.push_back(0);
      break;
    }
    default: {
      // Without 'body' the structure is its header alone, with a length of 4.
      yaml::Node node = fields.Get("body");
      if (node.IsDefined()) {
        YamlFields nested(node, fields.File(), "body");
        body = ParseContents(nested, baseDirectory);
        nested.Finish();
      }
      break;
    }
  }
  return body;
}

}  // namespace

std::vector<uint8_t> LoadDmarStructures(const yaml::Node& list, const std::string& file,
                                        const std::string& baseDirectory) {
  if (!list.IsSequence()) throw ProfileError(file, LineOf(list), "'remapping' must be a list");
  Bytes bytes;
  // Each structure once: a use of an alias copies what it built and counts
  // those bytes again.
  struct Built {
    Bytes Structure;
    uint64_t Charged;
  };
  std::map<const void*, Built> built;
  for (const yaml::Node& item : list) {
    if (auto again = built.find(item.Identity()); again != built.end()) {
      ChargeBytes(again->second.Charged, file, LineOf(item), "this remapping structure");
      bytes.insert(bytes.end(), again->second.Structure.begin(), again->second.Structure.end());
      continue;
    }
    // Taken before anything is built, so that the difference at the end also holds what a 'body'
    // charged for itself.
    const uint64_t chargedBefore = ChargedBytes();
    const size_t at = bytes.size();
    YamlFields fields(item, file, "remapping entry");
    uint64_t type = TypeCode(fields, "type", kStructureTypes, 0, 0xFFFF);
    Bytes body = StructureBody(fields, type, baseDirectory);
    if (body.size() + 4 > kMaxStructure)
      fields.Fail(item, "a remapping structure holds at most 65535 bytes");
    // What is built here counts against the profile's budget (a 'body' of
    // bytes counted itself), each use of an aliased structure again.
    fields.Charge(item, type <= kLastDescribedType ? body.size() + 4 : 4,
                  "this remapping structure");
    // A given 'length' changes only the field; the whole body is written either way.
    uint64_t length = fields.Number("length", body.size() + 4, 0, 0xFFFF);
    fields.Finish();
    Put(bytes, type, 2);
    Put(bytes, length, 2);
    bytes.insert(bytes.end(), body.begin(), body.end());
    // Kept with its header, so that a later alias needs just a copy.
    built[item.Identity()] = {Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()),
                              ChargedBytes() - chargedBefore};
  }
  return bytes;
}

}  // namespace q64::sim
