// Small readers for the kernel's text files (sysfs, procfs) under a root
// folder, so that tests can lay out a fake tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q64::live {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadTextFile(const std::string& path);
std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path);
// At most limit bytes from the file's start (all of a shorter file).
std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path, uint64_t limit);

// A kernel CPU list ("0-3,6,8-9\n"); nothing when it is malformed.
std::optional<std::vector<uint32_t>> ParseCpuList(const std::string& text);

// A number in C notation ("0x2c", "44"), blanks around it allowed.
std::optional<uint64_t> ParseNumberText(const std::string& text);

// /proc/cpuinfo: for every "processor" block, its fields by name
// ("microcode", "apicid").
std::map<uint32_t, std::map<std::string, std::string>> ParseCpuInfo(const std::string& text);

// The value of "KEY=value" on a line of the EFI system table file
// (/sys/firmware/efi/systab: "ACPI20=0x7fb7e014").
std::optional<uint64_t> SystabEntry(const std::string& text, const std::string& key);

// The active lockdown mode in /sys/kernel/security/lockdown ("none
// [integrity] confidentiality"), or "" when the file names none.
std::string ActiveLockdown(const std::string& text);

}  // namespace q64::live
