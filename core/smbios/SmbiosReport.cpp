// The "machine" section of the JSON report.
#include "smbios/Smbios.h"

#include "report/ReportSection.h"
#include "report/Unavailable.h"

namespace q64 {
namespace {

// A null means the structure names no such string, while a string of nothing but blanks comes out
// as an empty one, because CopyString sets Given before it trims.
void MachineText(JsonOut& o, const char* key, const SmbiosText& text) {
  o.w.Key(key);
  if (text.Given) {
    o.w.String(text.Text);
  } else {
    o.w.Null();
  }
}

}  // namespace

// Where the identity came from and what the type 1 structure says; null for
// whatever the firmware does not give.
void WriteMachineReport(JsonOut& o, const MachineIdentity& m, const UnavailableFacts& unavailable) {
  // When BeginSection returns false the function leaves at once, without EndSection.
  if (!BeginSection(o, "machine", m.Collected, unavailable, {Facility::Smbios})) return;
  const bool found = m.Entry != SmbiosEntry::None;
  o.w.Key("EntryPoint");
  if (found) {
    o.w.String(m.Entry == SmbiosEntry::Bits64 ? "64-bit" : "32-bit");
  } else {
    o.w.Null();
  }
  o.w.Key("SmbiosVersion");
  if (found) {
    // Both numbers are bytes, so the longest text is "255.255": seven characters and the NUL fill
    // the buffer exactly.
    char version[8];
    uint32_t n = 0;
    auto digits = [&](uint8_t v) {
      if (v >= 100) version[n++] = static_cast<char>('0' + v / 100);
      // The test is on the whole value, so an inner zero is kept: 205 gives '2', then 20 % 10 =
      // '0', then '5'.
      if (v >= 10) version[n++] = static_cast<char>('0' + v / 10 % 10);
      version[n++] = static_cast<char>('0' + v % 10);
    };
    digits(m.Major);
    version[n++] = '.';
    digits(m.Minor);
    version[n] = 0;
    o.w.String(version);
    o.Hex("TableAddress", m.TableAddress);
    o.Num("TableLength", m.TableLength);
  } else {
    // The three keys are written as null here too, so a reader finds the same keys with or without
    // an entry point.
    o.w.Null();
    o.Null("TableAddress");
    o.Null("TableLength");
  }
  o.Flag("SystemFound", m.SystemFound);
  MachineText(o, "Manufacturer", m.Manufacturer);
  MachineText(o, "ProductName", m.ProductName);
  MachineText(o, "Version", m.Version);
  MachineText(o, "SerialNumber", m.SerialNumber);
  o.w.Key("Uuid");
  // The text is given for a real UUID alone; UuidState below tells why it is null otherwise.
  if (m.UuidState == SmbiosUuid::Given) {
    char uuid[37];
    FormatSmbiosUuid(m, uuid);
    o.w.String(uuid);
  } else {
    o.w.Null();
  }
  o.w.Key("UuidState");
  switch (m.UuidState) {
    case SmbiosUuid::Absent:
      o.w.Null();
      break;
    case SmbiosUuid::NotPresent:
      o.w.String("not present");
      break;
    case SmbiosUuid::NotSet:
      o.w.String("not set");
      break;
    case SmbiosUuid::Given:
      o.w.String("given");
      break;
  }
  MachineText(o, "SkuNumber", m.SkuNumber);
  MachineText(o, "Family", m.Family);
  EndSection(o);
}

}  // namespace q64
