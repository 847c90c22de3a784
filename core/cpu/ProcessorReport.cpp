// The "processors" section of the JSON report.
#include "cpu/Processors.h"

#include "report/ReportSection.h"
#include "report/Unavailable.h"

namespace q64 {
namespace {

// The fields the description routine fills, after Number and ApicId.
constexpr const char* kDescribedFields[] = {
    "Signature",        "FeatureFlags",      "MicrocodeRevision",    "SmxSupported",
    "VmxSupported",     "SmrrSupported",     "FeatureControl",       "FcLock",
    "FcVmxInSmx",       "FcVmxOutsideSmx",   "FcSmrrEnable",         "FcSenterLocalEnables",
    "FcSenterGlobalEnable", "FcQveEnable",   "GetsecCapabilities",   "SmxCapabilities",
    "PlatformIdMsr",    "CtrlSts",           "SacmInfo",             "PublicKeyHash",
    "QveSupported"};

// Both paths write the same keys in the same order, so each record has the same shape. A field
// added to the described path therefore needs its name in kDescribedFields too.
void WriteProcessor(JsonOut& o, uint64_t number, const ProcessorRecord& r, bool getsecRead) {
  o.w.BeginObject();
  o.Num("Number", number);
  // Tested apart from Described because the MADT can supply the ID alone. The records start zeroed
  // and 0 is a valid APIC ID, so the value itself cannot show that it is unknown.
  if (r.ApicIdKnown != 0) {
    o.Num("ApicId", r.ApicId);
  } else {
    o.Null("ApicId");
  }
  if (r.Described == 0) {
    // Nothing ran on this processor: only what the MADT told is known.
    for (const char* key : kDescribedFields) o.Null(key);
    o.w.EndObject();
    return;
  }
  o.Hex("Signature", r.Signature);
  o.Hex("FeatureFlags", r.FeatureFlags);
  o.Hex("MicrocodeRevision", r.MicrocodeRevision);
  o.Flag("SmxSupported", r.SmxSupported);
  o.Flag("VmxSupported", r.VmxSupported);
  o.Flag("SmrrSupported", r.SmrrSupported);
  o.Hex("FeatureControl", r.FeatureControl);
  o.Flag("FcLock", r.FcLock);
  o.Flag("FcVmxInSmx", r.FcVmxInSmx);
  o.Flag("FcVmxOutsideSmx", r.FcVmxOutsideSmx);
  o.Flag("FcSmrrEnable", r.FcSmrrEnable);
  o.Hex("FcSenterLocalEnables", r.FcSenterLocalEnables);
  o.Flag("FcSenterGlobalEnable", r.FcSenterGlobalEnable);
  o.Flag("FcQveEnable", r.FcQveEnable);
  o.w.Key("GetsecCapabilities");
  // This holds for the whole table, not for one processor. Where GETSEC is available but a
  // processor lacks SMX, its capabilities were never queried, and the zeroed record gives false
  // flags and a zero mask instead of null.
  if (!getsecRead) {
    o.w.Null();
    o.Null("SmxCapabilities");
  } else {
    o.w.BeginObject();
    o.Flag("ChipsetPresent", r.CapChipsetPresent);
    o.Flag("Enteraccs", r.CapEnteraccs);
    o.Flag("Exitac", r.CapExitac);
    o.Flag("Senter", r.CapSenter);
    o.Flag("Sexit", r.CapSexit);
    o.Flag("Parameters", r.CapParameters);
    o.Flag("Smctrl", r.CapSmctrl);
    o.Flag("Wakeup", r.CapWakeup);
    o.w.EndObject();
    o.Hex("SmxCapabilities", r.SmxCapabilities);
  }
  o.Hex("PlatformIdMsr", r.PlatformIdMsr);
  // CtrlSts, SacmInfo, PublicKeyHash and QveSupported are read only on processor models of the
  // matching signature group. On other models they keep the 0 of the cleared record.
  o.Hex("CtrlSts", r.CtrlSts);
  o.Hex("SacmInfo", r.SacmInfo);
  o.HexWords("PublicKeyHash", r.PublicKeyHash, 4);
  o.Flag("QveSupported", r.QveSupported);
  o.w.EndObject();
}

}  // namespace

void WriteProcessorsReport(JsonOut& o, const ProcessorTable& table, bool collected,
                           const UnavailableFacts& unavailable) {
  if (!BeginSection(o, "processors", collected, unavailable,
                    {Facility::Cr4, Facility::Getsec, Facility::EveryProcessor})) {
    return;
  }
  const bool getsecRead = !IsUnavailable(unavailable, Facility::Getsec);
  o.Flag("MpServices", table.NoMpServices == 0);
  o.Num("ProcessorCount", table.ProcessorCount);
  o.Num("IlpIndex", table.IlpIndex);
  o.w.Key("Records");
  o.w.BeginArray();
  // A number without a record is skipped, so the array can be shorter than ProcessorCount, and
  // empty when no table was allocated. Number, not the array position, identifies the processor.
  for (uint64_t n = 0; n < table.ProcessorCount; ++n) {
    if (const ProcessorRecord* r = ProcessorSlot(table, n); r != nullptr)
      WriteProcessor(o, n, *r, getsecRead);
  }
  // The running processor, when the firmware put it outside the count.
  if (table.IlpIndex >= table.ProcessorCount) {
    // With a count of 4 and IlpIndex 6, the loop writes 0 to 3, then ProcessorSlot maps 6 to slot
    // 4 and the entry keeps Number 6.
    if (const ProcessorRecord* r = ProcessorSlot(table, table.IlpIndex); r != nullptr) {
      WriteProcessor(o, table.IlpIndex, *r, getsecRead);
    }
  }
  o.w.EndArray();
  EndSection(o);
}

}  // namespace q64
