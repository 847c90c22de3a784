/*
 * Builds a temporary directory of regular files that imitates the kernel's device, proc and sysfs
 * files, and removes it on destruction. Paths are relative to that root, and writing a file
 * creates its parent folders. MSR indexes, CPUID leaves, PCI registers and physical addresses all
 * become file offsets, so the register setters come down to WriteAt. LayOutMachine uses these
 * pieces to describe one complete machine, whose files can still be changed or removed afterwards.
 */
#include "platforms/linux/FakeRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace q64::test {
namespace fs = std::filesystem;

namespace {

// Little-endian bytes of value. Size must not exceed 8, since a shift by 64 or more is undefined.
std::vector<uint8_t> Le(uint64_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// An ACPI table of the given signature and length: header, zero body.
std::vector<uint8_t> Table(const char* signature, uint32_t length) {
  // Length must be at least 24, because the OEM fields reach byte 23. The checksum at byte 9 stays
  // zero for the caller to fill in.
  std::vector<uint8_t> bytes(length, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(signature[i]);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  // Two fields in a row: the 6-byte OEM ID at 10 and the 8-byte OEM table ID at 16.
  const char oem[] = "FAKEOMFAKETABL";
  for (int i = 0; i < 14; ++i) bytes[10 + i] = static_cast<uint8_t>(oem[i]);
  return bytes;
}

}  // namespace

FakeRoot::FakeRoot() {
  std::string pattern = (fs::temp_directory_path() / "q64-fake-root-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the real path is known only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

FakeRoot::~FakeRoot() {
  // The overload with an error code does not throw on a failed removal, which would be fatal in a
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FakeRoot::Write(const std::string& relative, const std::string& text) {
  WriteBytes(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

void FakeRoot::WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) {
  fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void FakeRoot::WriteAt(const std::string& relative, uint64_t offset,
                       const std::vector<uint8_t>& bytes) {
  fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  // Opened without O_TRUNC, so bytes outside the written range survive; WriteBytes replaces the
  // whole file instead.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                    static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
  close(fd);
}

void FakeRoot::Resize(const std::string& relative, uint64_t size) {
  fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  if (!fs::exists(path)) WriteBytes(relative, {});
  // resize_file needs an existing file, hence the empty one above. Added bytes read as zero.
  fs::resize_file(path, size);
}

void FakeRoot::Remove(const std::string& relative) { fs::remove_all(root_ / relative); }

std::vector<uint8_t> FakeRoot::Read(const std::string& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  // A missing file gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void FakeRoot::SetMsr(uint32_t cpu, uint32_t index, uint64_t value) {
  // The index is a byte offset and the value takes 8 bytes, so in a regular file MSRs less than 8
  // apart overwrite each other. 0x1B covers offsets 0x1B to 0x22, clear of 0x3A.
  WriteAt("dev/cpu/" + std::to_string(cpu) + "/msr", index, Le(value, 8));
}

void FakeRoot::SetCpuid(uint32_t cpu, uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                        uint32_t edx) {
  std::vector<uint8_t> bytes;
  for (uint32_t reg : {eax, ebx, ecx, edx}) {
    std::vector<uint8_t> le = Le(reg, 4);
    bytes.insert(bytes.end(), le.begin(), le.end());
  }
  // The four registers fill 16 bytes from offset leaf, so leaves closer than 16 overlap in this
  // file.
  WriteAt("dev/cpu/" + std::to_string(cpu) + "/cpuid", leaf, bytes);
}

std::string FakeRoot::PciConfig(uint32_t bus, uint32_t device, uint32_t function) {
  char name[64];
  // Bus 0, device 31, function 0 becomes 0000:00:1f.0, the hexadecimal form sysfs uses.
  std::snprintf(name, sizeof name, "sys/bus/pci/devices/0000:%02x:%02x.%x/config", bus, device,
                function);
  return name;
}

void FakeRoot::SetPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                      uint32_t value) {
  std::string path = PciConfig(bus, device, function);
  // A new function starts with 256 zero bytes, so registers never set read as zero. Later calls
  // keep what is there.
  if (!fs::exists(root_ / path)) Resize(path, 256);
  WriteAt(path, reg, Le(value, 4));
}

void FakeRoot::LayOutMachine() {
  // The gap in the numbering exposes code that takes a CPU's position in the list for its number.
  Write("sys/devices/system/cpu/online", "0,2\n");
  // Differs from the 0x2b that /proc/cpuinfo gives for this CPU, so a test can tell which source
  // was used.
  Write("sys/devices/system/cpu/cpu0/microcode/version", "0x2c\n");
  // CPU 2 reports a hypervisor: no sysfs version, only /proc/cpuinfo's.
  Write("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineFake\nmicrocode\t: 0x2b\napicid\t\t: 0\n\n"
        "processor\t: 2\nvendor_id\t: GenuineFake\nmicrocode\t: 0x2d\napicid\t\t: 4\n\n");
  for (uint32_t cpu : {0u, 2u}) {
    SetMsr(cpu, 0x1B, 0xFEE00900);
    // What the MSR holds is not what the kernel read after loading microcode.
    SetMsr(cpu, 0x8B, 0x1111ull << 32);
    // CPUID.1: a signature in no model group, VMX and SMX.
    SetCpuid(cpu, 1, 0x106A5, 0, 0x60, 0);
  }
  SetMsr(0, 0x3A, 0xFF07);
  SetMsr(2, 0x3A, 0x0005);
  // The QEL public space, in an image that ends where the TIS registers start.
  Resize("dev/mem", 0xFED40000);
  WriteAt("dev/mem", 0xFED30000 + 0x110, Le(0x0000B0028086, 8));  // QEL.DIDVID
  // A family 2 MCH, a family 1 PCH with its feature window.
  SetPci(0, 0, 0, 0, 0x01048086);
  SetPci(0, 31, 0, 0, 0x1C448086);
  SetPci(0, 31, 0, 0xE8, 0x40000010);
  // The tables sysfs gives, the RSDP far from what /dev/mem may read.
  Write("sys/firmware/efi/systab", "SMBIOS=0x7f000000\nACPI20=0xfed80000\nACPI=0xfed80014\n");
  // 36 bytes of common header, 12 of DMAR fields and 16 for the single DRHD.
  std::vector<uint8_t> dmar = Table("DMAR", 48 + 16);
  dmar[36] = 38;  // host address width - 1
  // One DRHD, INCLUDE_PCI_ALL, register base 0xFED90000.
  std::vector<uint8_t> drhd = {0, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0xD9, 0xFE, 0, 0, 0, 0};
  std::copy(drhd.begin(), drhd.end(), dmar.begin() + 48);
  // Summed while byte 9 is still zero and after all other edits, so that the whole table adds up
  // to 0 modulo 256. A sum of 0 gives 0x100, which the cast turns into 0.
  uint8_t sum = 0;
  for (uint8_t b : dmar) sum = static_cast<uint8_t>(sum + b);
  dmar[9] = static_cast<uint8_t>(0x100 - sum);
  WriteBytes("sys/firmware/acpi/tables/DMAR", dmar);
  WriteBytes("sys/firmware/acpi/tables/FACP", Table("FACP", 116));
  WriteBytes("sys/firmware/acpi/tables/DSDT", Table("DSDT", 40));
  fs::create_directories(root_ / "sys/firmware/acpi/tables/dynamic");
  fs::create_directories(root_ / "sys/kernel/security");
  // The brackets mark the active mode, here none.
  Write("sys/kernel/security/lockdown", "[none] integrity confidentiality\n");
}

}  // namespace q64::test
