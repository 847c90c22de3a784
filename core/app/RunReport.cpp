#include "app/RunReport.h"

#include <initializer_list>

#include "acm/Acm.h"
#include "acm/AcmFormat.h"
#include "acm/AcmModule.h"
#include "acpi/DmarLayout.h"
#include "report/TextCapture.h"
#include "common/ByteView.h"
#include "common/Text.h"
#include "report/Console.h"
#include "report/FindingSections.h"
#include "report/JsonWriter.h"
#include "report/Unavailable.h"

namespace q64 {
namespace {

constexpr uint32_t kSchemaVersion = 1;
// Room for the report of a platform with a few dozen processors.
constexpr uint64_t kFirstReportBuffer = 64 * 1024;

// A writer whose member calls read as the report's keys.
struct Out {
  JsonWriter& w;
  void Hex(const char* key, uint64_t value) {
    w.Key(key);
    w.Hex(value);
  }
  void Num(const char* key, uint64_t value) {
    w.Key(key);
    w.Number(value);
  }
  void Flag(const char* key, uint64_t value) {
    w.Key(key);
    w.Bool(value != 0);
  }
  void Text(const char* key, const char* value) {
    w.Key(key);
    w.String(value);
  }
  void Bytes(const char* key, const uint8_t* bytes, size_t length) {
    w.Key(key);
    w.Bytes(bytes, length);
  }
  void Null(const char* key) {
    w.Key(key);
    w.Null();
  }
  void HexWords(const char* key, const uint64_t* words, size_t count) {
    w.Key(key);
    w.BeginArray();
    for (size_t i = 0; i < count; ++i) w.Hex(words[i]);
    w.EndArray();
  }
  // A read result: the value when the read succeeded, else null.
  void BytesIfRead(const char* key, uint32_t readResult, const uint8_t* bytes, size_t length) {
    if (readResult == 0) {
      Bytes(key, bytes, length);
    } else {
      Null(key);
    }
  }
};

// "<prefix>.0x<bit>" with the digits Hex writes; out holds 48 characters.
void FindingId(const char* prefix, uint64_t bit, char* out) {
  size_t n = 0;
  for (const char* c = prefix; *c != 0 && n < 24; ++c) out[n++] = *c;
  out[n++] = '.';
  out[n++] = '0';
  out[n++] = 'x';
  int digits = 1;
  while (digits < 16 && (bit >> (digits * 4)) != 0) ++digits;
  for (int d = digits - 1; d >= 0; --d) out[n++] = "0123456789ABCDEF"[(bit >> (d * 4)) & 0xF];
  out[n] = 0;
}

// A message row's text without its trailing line end.
void WriteMessage(JsonWriter& w, const char16_t* message) {
  size_t length = TextLength(message);
  if (length > 0 && message[length - 1] == u'\n') --length;
  w.String(message, length);
}

const char* VerdictName(RunVerdict verdict) {
  switch (verdict) {
    case RunVerdict::Success:
      return "success";
    case RunVerdict::Failure:
      return "failure";
    case RunVerdict::Disabled:
      return "disabled";
    case RunVerdict::Launched:
      return "launched";
    case RunVerdict::None:
      break;
  }
  return nullptr;
}

struct FindingList {
  ResultMask Which;
  const char* Mask;
  const char* List;
  MessageTable Table;
  uint64_t Bits;
};

void WriteFindings(Out& o, const CheckResults& results, bool printed) {
  const FindingList lists[] = {
      {ResultMask::Warnings, "warnings", "warning", WarningsTable(), results.Warnings},
      {ResultMask::Errors, "errors", "error", ErrorsTable(), results.Errors},
      {ResultMask::Errors2, "errors2", "error", Errors2Table(), results.Errors2},
      {ResultMask::Information, "information", "information", InformationTable(),
       results.Information},
  };
  o.w.Key("findings");
  o.w.BeginArray();
  for (const FindingList& list : lists) {
    for (size_t i = 0; i < list.Table.Count; ++i) {
      const MessageRow& row = list.Table.Rows[i];
      if ((list.Bits & row.Bit) == 0) continue;
      char id[48];
      FindingId(list.Mask, row.Bit, id);
      o.w.BeginObject();
      o.Text("id", id);
      o.Text("list", list.List);
      o.Text("mask", list.Mask);
      o.Hex("bit", row.Bit);
      o.w.Key("section");
      if (const char* section = FindingSection(list.Which, row.Bit); section != nullptr) {
        o.w.String(section);
      } else {
        o.w.Null();
      }
      o.w.Key("message");
      WriteMessage(o.w, row.Message);
      o.Flag("printed", printed);
      o.w.EndObject();
    }
  }
  o.w.EndArray();
}

void WriteStatuses(Out& o, const StatusLog& log) {
  o.w.Key("statuses");
  o.w.BeginArray();
  for (uint32_t i = 0; i < log.Count && i < kStatusLogCapacity; ++i) {
    o.w.BeginObject();
    o.Num("code", log.Codes[i]);
    o.w.Key("text");
    WriteMessage(o.w, StatusMessage(log.Codes[i]));
    o.w.EndObject();
  }
  o.w.EndArray();
}

// "collected" and "unavailable" of a section; data follows, or null. The
// facts the platform cannot give at all are listed whether or not the
// section was collected: they belong to the platform, not to the run.
bool BeginSection(Out& o, const char* name, bool collected, const UnavailableFacts& unavailable,
                  std::initializer_list<Facility> facilities) {
  o.w.Key(name);
  o.w.BeginObject();
  o.Flag("collected", collected);
  o.w.Key("unavailable");
  o.w.BeginArray();
  const UnavailableFact* table = UnavailableFactTable();
  for (uint32_t i = 0; i < kFacilityCount; ++i) {
    bool listed = false;
    for (Facility f : facilities) listed = listed || f == table[i].Which;
    if (!listed || !IsUnavailable(unavailable, table[i].Which)) continue;
    o.w.BeginObject();
    o.Text("id", table[i].Id);
    o.w.Key("text");
    o.w.String(table[i].Text);
    o.w.EndObject();
  }
  o.w.EndArray();
  o.w.Key("data");
  if (!collected) {
    o.w.Null();
    o.w.EndObject();
    return false;
  }
  o.w.BeginObject();
  return true;
}

bool BeginSection(Out& o, const char* name, bool collected) {
  return BeginSection(o, name, collected, UnavailableFacts{0}, {});
}

void EndSection(Out& o) {
  o.w.EndObject();
  o.w.EndObject();
}

void WriteProcessor(Out& o, uint64_t number, const ProcessorRecord& r, bool getsecRead) {
  o.w.BeginObject();
  o.Num("Number", number);
  o.Num("ApicId", r.ApicId);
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
  o.Hex("CtrlSts", r.CtrlSts);
  o.Hex("SacmInfo", r.SacmInfo);
  o.HexWords("PublicKeyHash", r.PublicKeyHash, 4);
  o.Flag("QveSupported", r.QveSupported);
  o.w.EndObject();
}

void WriteProcessors(Out& o, const ProcessorTable& table, bool collected,
                     const UnavailableFacts& unavailable) {
  if (!BeginSection(o, "processors", collected, unavailable, {Facility::Cr4, Facility::Getsec})) {
    return;
  }
  const bool getsecRead = !IsUnavailable(unavailable, Facility::Getsec);
  o.Flag("MpServices", table.NoMpServices == 0);
  o.Num("ProcessorCount", table.ProcessorCount);
  o.Num("IlpIndex", table.IlpIndex);
  o.w.Key("Records");
  o.w.BeginArray();
  for (uint64_t n = 0; n < table.ProcessorCount; ++n) {
    if (const ProcessorRecord* r = ProcessorSlot(table, n); r != nullptr)
      WriteProcessor(o, n, *r, getsecRead);
  }
  // The running processor, when the firmware put it outside the count.
  if (table.IlpIndex >= table.ProcessorCount) {
    if (const ProcessorRecord* r = ProcessorSlot(table, table.IlpIndex); r != nullptr) {
      WriteProcessor(o, table.IlpIndex, *r, getsecRead);
    }
  }
  o.w.EndArray();
  EndSection(o);
}

void Family(Out& o, const char* key, uint64_t family) {
  if (family == kFamilyUnknown) {
    o.Null(key);
  } else {
    o.Num(key, family);
  }
}

void WriteChipset(Out& o, const ChipsetIdentity& c, const UnavailableFacts& unavailable) {
  BeginSection(o, "chipset", true, unavailable, {Facility::TsegEnd});
  o.Hex("PlatformId", c.PlatformId);
  o.Hex("CpuSignature", c.CpuSignature);
  o.Hex("MchDid", c.MchDid);
  o.Hex("MchRid", c.MchRid);
  Family(o, "MchFamily", c.MchFamily);
  o.Hex("PchDid", c.PchDid);
  o.Hex("PchRid", c.PchRid);
  Family(o, "PchFamily", c.PchFamily);
  o.Hex("MchBar", c.MchBar);
  o.Hex("PchLpcE8", c.PchLpcE8);
  o.Hex("PchLpcE4", c.PchLpcE4);
  o.Hex("ImcCfgD8", c.ImcCfgD8);
  o.Hex("ImcCfgD4", c.ImcCfgD4);
  o.Hex("ImcRemapBar", c.ImcRemapBar);
  o.Hex("MchQelEnable", c.MchQelEnable);
  o.Hex("MchProductionKey", c.MchProductionKey);
  o.Hex("QelEnable", c.QelEnable);
  o.Hex("PchFeatureBits", c.PchFeatureBits);
  o.Hex("MchBar50FC", c.MchBar50FC);
  o.Hex("McDpr", c.McDpr);
  o.Hex("TsegBase", c.TsegBase);
  o.Hex("D22Reg6C", c.D22Reg6C);
  if (c.BgsmRead) {
    o.Hex("Bgsm", c.Bgsm);
  } else {
    o.Null("Bgsm");
  }
  EndSection(o);
}

// The decoded QEL.ERRORCODE lines exactly as the register section prints
// them, one string a line, blank lines left out.
void WriteErrorCodeText(Out& o, uint64_t errorCode, uint64_t mchFamily) {
  TextCapture capture;
  if (mchFamily <= 2) {
    DecodeErrorCodeClassic(capture, errorCode, mchFamily);
  } else {
    DecodeErrorCodeExtended(capture, errorCode);
  }
  o.w.Key("ErrorCodeText");
  o.w.BeginArray();
  const char16_t* text = capture.Text();
  size_t start = 0;
  for (size_t i = 0; i <= capture.Length(); ++i) {
    if (i < capture.Length() && text[i] != u'\r' && text[i] != u'\n') continue;
    if (i > start) o.w.String(text + start, i - start);
    start = i + 1;
  }
  o.w.EndArray();
}

void WriteLaunchRegisters(Out& o, const LaunchRegisterSnapshot& s, uint64_t mchFamily,
                          const RunFacts& facts) {
  if (!BeginSection(o, "launch_registers", facts.RegistersCollected)) return;
  o.Hex("Sts", s.Sts);
  o.Hex("Ests", s.Ests);
  o.Hex("ErrorCode", s.ErrorCode);
  WriteErrorCodeText(o, s.ErrorCode, mchFamily);
  o.Hex("VerFsbif", s.VerFsbif);
  o.Hex("DidVid", s.DidVid);
  o.Hex("VerEmif", s.VerEmif);
  o.Hex("SinitBase", s.SinitBase);
  o.Hex("SinitSize", s.SinitSize);
  o.Hex("HeapBase", s.HeapBase);
  o.Hex("HeapSize", s.HeapSize);
  o.Hex("Register310", s.Register310);
  o.Hex("Register318", s.Register318);
  o.Hex("Dpr", s.Dpr);
  o.HexWords("PublicKey", s.PublicKey, 4);
  o.Flag("SenterDone", facts.SenterDone);
  EndSection(o);
}

// ---- The fields the heap section showed ----

void HeapDump(Out& o, const char* key, const HeapDumpShown& dump) {
  o.w.Key(key);
  o.w.BeginObject();
  o.Num("Offset", dump.Offset);
  o.Num("Length", dump.Length);
  if (dump.Copied) {
    o.Bytes("Bytes", dump.Kept, dump.KeptLength);
  } else {
    o.Null("Bytes");
  }
  o.Flag("Truncated", dump.Copied && dump.KeptLength < dump.Length);
  o.w.EndObject();
}

void HeapDigest(Out& o, const char* key, const HeapDigestShown& digest, bool shown) {
  if (shown && digest.Copied) {
    o.Bytes(key, digest.Bytes, kHeapDigestLength);
  } else {
    o.Null(key);
  }
}

// A value the table's version shows, or null.
void HexIf(Out& o, const char* key, bool shown, uint64_t value) {
  if (shown) {
    o.Hex(key, value);
  } else {
    o.Null(key);
  }
}

const char* ExtKindName(HeapExtKind kind) {
  switch (kind) {
    case HeapExtKind::SpecVersion:
      return "spec_version";
    case HeapExtKind::BiosAcm:
      return "bios_acm";
    case HeapExtKind::Unrecognized:
      return "unrecognized";
    case HeapExtKind::HeaderOnly:
      break;
  }
  return "header_only";
}

void WriteExtElement(Out& o, const HeapExtElementShown& e, const HeapBiosDataShown& bios) {
  o.w.BeginObject();
  o.Text("Kind", ExtKindName(e.Kind));
  o.Hex("Type", e.Type);
  o.Hex("Size", e.Size);
  const bool spec = e.Kind == HeapExtKind::SpecVersion;
  HexIf(o, "Major", spec, e.Major);
  HexIf(o, "Minor", spec, e.Minor);
  HexIf(o, "Revision", spec, e.Revision);
  const bool acm = e.Kind == HeapExtKind::BiosAcm;
  HexIf(o, "NumAcms", acm, e.NumAcms);
  o.w.Key("BiosAcmAddresses");
  if (acm) {
    o.w.BeginArray();
    for (uint64_t i = 0; i < e.AcmAddressesShown && i < kHeapAcmAddressesKept; ++i) {
      o.w.Hex(e.AcmAddresses[i]);
    }
    o.w.EndArray();
  } else {
    o.w.Null();
  }
  o.w.Key("BiosAcmAddressesShown");
  if (acm) {
    o.w.Number(e.AcmAddressesShown);
  } else {
    o.w.Null();
  }
  if (e.Kind == HeapExtKind::Unrecognized) {
    HeapDump(o, "Dump", bios.UnrecognizedDump);
  } else {
    o.Null("Dump");
  }
  o.w.EndObject();
}

void WriteBiosDataFields(Out& o, const HeapBiosDataShown& f) {
  o.Hex("BiosSinitSize", f.BiosSinitSize);
  o.Hex("LcpPdBase", f.LcpPdBase);
  o.Hex("LcpPdSize", f.LcpPdSize);
  o.Hex("NumberOfLogicalProcessors", f.NumberOfLogicalProcessors);
  o.Hex("SinitFlags", f.SinitFlags);
  o.Hex("MleFlags", f.MleFlags);
  o.Flag("AcpiPpiSpecification", f.MleFlags & 1);
  o.w.Key("ExtDataElements");
  if (f.Version < 4) {
    o.w.Null();
    o.Null("ExtDataElementsShown");
    return;
  }
  o.w.BeginArray();
  for (uint32_t i = 0; i < f.ExtElementsShown && i < kHeapExtElementsKept; ++i) {
    WriteExtElement(o, f.ExtElements[i], f);
  }
  o.w.EndArray();
  o.Num("ExtDataElementsShown", f.ExtElementsShown);
}

void WriteOsSinitDataFields(Out& o, const HeapOsSinitDataShown& f) {
  HexIf(o, "Flags", f.Version == 7, f.Flags);
  o.Hex("MlePageTableBase", f.MlePageTableBase);
  o.Hex("MleSize", f.MleSize);
  o.Hex("MleHeaderBase", f.MleHeaderBase);
  o.Hex("PmrLowBase", f.PmrLowBase);
  o.Hex("PmrLowSize", f.PmrLowSize);
  o.Hex("PmrHighBase", f.PmrHighBase);
  o.Hex("PmrHighSize", f.PmrHighSize);
  o.Hex("LcpPoBase", f.LcpPoBase);
  o.Hex("LcpPoSize", f.LcpPoSize);
  o.Hex("Capabilities", f.Capabilities);
  HexIf(o, "EfiRsdtPointer", f.Version >= 5, f.EfiRsdtPointer);
  HexIf(o, "ExtElementType", f.Version >= 6, f.ExtElementType);
  HexIf(o, "ExtElementSize", f.Version >= 6, f.ExtElementSize);
  HexIf(o, "ExtElementAddr", f.Version >= 6, f.ExtElementAddr);
  o.w.Key("EventLogPointer");
  if (!f.EventLogPointerShown) {
    o.w.Null();
    return;
  }
  o.w.BeginObject();
  o.Hex("Type", f.EventLogPointerType);
  o.Hex("Count", f.EventLogPointerCount);
  o.w.Key("Descriptors");
  o.w.BeginArray();
  for (uint32_t i = 0; i < f.EventLogDescriptorsShown && i < 2; ++i) {
    const HeapEventLogDescriptorShown& d = f.EventLogDescriptors[i];
    o.w.BeginObject();
    o.Hex("HashAlgID", d.HashAlgId);
    o.Hex("PhysicalAddress", d.PhysicalAddress);
    o.Hex("AllocatedEventContainerSize", d.AllocatedEventContainerSize);
    o.Hex("FirstRecordOffset", d.FirstRecordOffset);
    o.Hex("NextRecordOffset", d.NextRecordOffset);
    o.w.EndObject();
  }
  o.w.EndArray();
  o.w.EndObject();
}

void WriteSinitMleDataFields(Out& o, const HeapSinitMleDataShown& f) {
  const bool longForm = f.Version != 9;
  HeapDigest(o, "BiosAcmID", f.BiosAcmId, longForm);
  HexIf(o, "EdxSenterFlags", longForm, f.EdxSenterFlags);
  HexIf(o, "MsegValid", longForm, f.MsegValid);
  HeapDigest(o, "SinitHash", f.SinitHash, longForm);
  HeapDigest(o, "MleHash", f.MleHash, longForm);
  HeapDigest(o, "StmHash", f.StmHash, longForm);
  HeapDigest(o, "LcpPolicyHash", f.LcpPolicyHash, longForm);
  HexIf(o, "PolicyControl", longForm, f.PolicyControl);
  o.Hex("RlpWakeupAddr", f.RlpWakeupAddr);
  o.Hex("NumberOfSinitMdrs", f.NumberOfSinitMdrs);
  o.Hex("SinitMdrTableOffset", f.SinitMdrTableOffset);
  o.Hex("SinitIoqDmarTableSize", f.SinitIoqDmarTableSize);
  o.Hex("SinitIoqDmarTableOffset", f.SinitIoqDmarTableOffset);
  HexIf(o, "ProcessorSCRTMStatus", f.Version >= 8, f.ProcessorScrtmStatus);
}

// "Fields" of one table: null when the section did not show it; else its
// version, whether it was formatted, and the fields or the dump.
void WriteTableFields(Out& o, const HeapShown& shown, uint32_t index) {
  const HeapTableShown* tables[] = {&shown.BiosData, &shown.OsMleData, &shown.OsSinitData,
                                    &shown.SinitMleData};
  const HeapTableShown& t = *tables[index];
  o.w.Key("Fields");
  if (!t.Shown) {
    o.w.Null();
    return;
  }
  o.w.BeginObject();
  o.Text("Format", t.Formatted ? "fields" : "dump");
  HexIf(o, "Version", t.HasVersion, t.Version);
  if (!t.Formatted) {
    HeapDump(o, "Dump", t.Dump);
  } else {
    o.Null("Dump");
    if (index == 0) WriteBiosDataFields(o, shown.BiosData);
    if (index == 2) WriteOsSinitDataFields(o, shown.OsSinitData);
    if (index == 3) WriteSinitMleDataFields(o, shown.SinitMleData);
  }
  o.w.EndObject();
}

void WriteHeap(Out& o, const HeapTables& heap, bool walked, const HeapShown& shown) {
  if (!BeginSection(o, "heap", walked)) return;
  struct Table {
    const char* Name;
    uint64_t Body;
    uint64_t Size;
  };
  const Table tables[] = {
      {"BiosData", heap.BiosDataBody, heap.BiosDataSize},
      {"OsMleData", heap.OsMleDataBody, heap.OsMleDataSize},
      {"OsSinitData", heap.OsSinitDataBody, heap.OsSinitDataSize},
      {"SinitMleData", heap.SinitMleDataBody, heap.SinitMleDataSize},
  };
  o.w.Key("Tables");
  o.w.BeginArray();
  for (uint32_t i = 0; i < 4; ++i) {
    const Table& t = tables[i];
    o.w.BeginObject();
    o.Text("Name", t.Name);
    // The walk leaves a table it could not reach at body 0.
    o.Flag("Located", t.Body != 0);
    o.Hex("Body", t.Body);
    o.Num("Size", t.Size);
    WriteTableFields(o, shown, i);
    o.w.EndObject();
  }
  o.w.EndArray();
  // The fields are those the heap section read; without it (-c:H, -c:A)
  // they were not read and every table's Fields is null.
  o.Flag("FieldsRead", shown.SectionRan);
  EndSection(o);
}

void NvIndex(Out& o, const char* name, uint32_t index, bool readResultKnown, uint32_t readResult,
             const uint8_t* content, size_t length, bool attributesRead, uint32_t attributes) {
  o.w.BeginObject();
  o.Text("Name", name);
  o.Hex("Index", index);
  if (readResultKnown) {
    o.Hex("ReadResult", readResult);
  } else {
    o.Null("ReadResult");
  }
  if (content != nullptr && (!readResultKnown || readResult == 0)) {
    o.Bytes("Content", content, length);
  } else {
    o.Null("Content");
  }
  if (attributesRead) {
    o.Hex("Attributes", attributes);
  } else {
    o.Null("Attributes");
  }
  o.w.EndObject();
}

void Pcr(Out& o, uint32_t index, bool readResultKnown, uint32_t readResult, const uint8_t* value,
         size_t length) {
  o.w.BeginObject();
  o.Num("Index", index);
  if (readResultKnown) {
    o.Hex("ReadResult", readResult);
  } else {
    o.Null("ReadResult");
  }
  if ((!readResultKnown || readResult == 0) && length > 0) {
    o.Bytes("Value", value, length);
  } else {
    o.Null("Value");
  }
  o.w.EndObject();
}

void WriteTpm(Out& o, const TpmState& t, const TpmModuleState& m, bool collected,
              const UnavailableFacts& unavailable) {
  if (!BeginSection(o, "tpm", collected, unavailable, {Facility::TisRegisters})) return;
  const bool tpm2 = t.Tpm2Flag == 1;
  o.Text("Family", tpm2 ? "2.0" : "1.2");
  o.Text("Path", tpm2 ? "tcg2" : (t.TcgProtocolFlag != 0 ? "tcg" : "tis"));
  // Without the TIS registers the identification was never read.
  if (IsUnavailable(unavailable, Facility::TisRegisters)) {
    o.Null("Access");
    o.Null("Vid");
    o.Null("Did");
    o.Null("Rid");
  } else {
    o.Hex("Access", t.Access);
    o.Hex("Vid", t.Vid);
    o.Hex("Did", t.Did);
    o.Hex("Rid", t.Rid);
  }
  o.w.Key("NvIndices");
  o.w.BeginArray();
  if (tpm2) {
    // TPM 2.0 reads keep their contents only; a failed read leaves zeros.
    NvIndex(o, "AUX", kNvIndexTpm2Aux, false, 0, m.Tpm2.AuxContent, sizeof m.Tpm2.AuxContent, false,
            0);
    NvIndex(o, "PS", kNvIndexTpm2Ps, false, 0, m.Tpm2.PsContent, sizeof m.Tpm2.PsContent, false, 0);
    if (m.QveNvIndexFlag) {
      NvIndex(o, "QVE", kNvIndexTpm2Qve, false, 0, m.Tpm2.QveContent, sizeof m.Tpm2.QveContent,
              false, 0);
    }
  } else {
    NvIndex(o, "PS", kNvIndexPs, true, t.PsReadResult, t.PsContent, sizeof t.PsContent,
            t.PsAttributesReadResult == 0, t.PsAttributes);
    NvIndex(o, "PO", kNvIndexPo, true, t.PoReadResult, t.PoContent, sizeof t.PoContent,
            t.PoAttributesReadResult == 0, t.PoAttributes);
    if (t.AuxIndexInUse != 0) {
      NvIndex(o, "AUX", t.AuxIndexInUse, true, t.AuxReadResult, t.AuxContent, sizeof t.AuxContent,
              t.AuxAttributesReadResult == 0, t.AuxAttributes);
    }
    if (m.QveNvIndexFlag) {
      NvIndex(o, "QVE", kNvIndexQve, false, 0, nullptr, 0, false, 0);
    }
  }
  o.w.EndArray();
  o.w.Key("Pcrs");
  o.w.BeginArray();
  if (tpm2) {
    if (m.Tpm2.Pcr17Length != 0) {
      Pcr(o, 17, false, 0, m.Tpm2.Pcr17Value,
          m.Tpm2.Pcr17Length <= sizeof m.Tpm2.Pcr17Value ? m.Tpm2.Pcr17Length : 0);
    }
    if (m.Tpm2.Pcr18Length != 0) {
      Pcr(o, 18, false, 0, m.Tpm2.Pcr18Value,
          m.Tpm2.Pcr18Length <= sizeof m.Tpm2.Pcr18Value ? m.Tpm2.Pcr18Length : 0);
    }
  } else {
    Pcr(o, 17, true, t.Pcr17ReadResult, t.Pcr17Value, sizeof t.Pcr17Value);
    Pcr(o, 18, true, t.Pcr18ReadResult, t.Pcr18Value, sizeof t.Pcr18Value);
  }
  o.w.EndArray();
  if (tpm2) {
    o.Null("PermanentFlags");
    o.Null("VolatileFlags");
    o.Null("VersionInfo");
    o.Null("AuxIndexInUse");
  } else {
    o.BytesIfRead("PermanentFlags", t.PermanentFlagsReadResult, t.PermanentFlags,
                  sizeof t.PermanentFlags);
    o.BytesIfRead("VolatileFlags", t.VolatileFlagsReadResult, t.VolatileFlags,
                  sizeof t.VolatileFlags);
    o.BytesIfRead("VersionInfo", t.VersionReadResult, t.VersionInfo, sizeof t.VersionInfo);
    o.Hex("AuxIndexInUse", t.AuxIndexInUse);
  }
  o.Flag("QveNvIndexFlag", m.QveNvIndexFlag);
  EndSection(o);
}

void WriteAcmHeader(Out& o, const ByteView& m) {
  using namespace acm;
  o.w.Key("Header");
  if (!m.Has(0, kInfoTable)) {
    o.w.Null();
    return;
  }
  o.w.BeginObject();
  o.Hex("ModuleType", m.U32(kModuleType));
  o.Hex("HeaderLen", m.U32(kHeaderLen));
  o.Hex("HeaderVersion", m.U32(kHeaderVersion));
  o.Hex("ChipsetId", m.U16(kChipsetId));
  o.Hex("Flags", m.U16(kFlags));
  o.Hex("ModuleVendor", m.U32(kModuleVendor));
  o.Hex("Date", m.U32(kDate));
  o.Hex("Size", m.U32(kSize));
  o.Hex("CpuMinAcmVersion", m.U32(kCpuMinAcmVersion));
  o.Hex("CodeControl", m.U32(kCodeControl));
  o.Hex("ErrorEntryPoint", m.U32(kErrorEntryPoint));
  o.Hex("GdtLimit", m.U32(kGdtLimit));
  o.Hex("GdtBasePtr", m.U32(kGdtBasePtr));
  o.Hex("SegSel", m.U32(kSegSel));
  o.Hex("EntryPoint", m.U32(kEntryPoint));
  o.Hex("KeySize", m.U32(kKeySize));
  o.Hex("ScratchSize", m.U32(kScratchSize));
  o.Hex("RsaPubExp", m.U32(kRsaPubExp));
  o.w.EndObject();
}

void WriteAcmInfoTable(Out& o, const ByteView& m) {
  using namespace acm;
  o.w.Key("InfoTable");
  if (!m.Has(kInfoTable, kInfoTableBytes)) {
    o.w.Null();
    return;
  }
  const uint64_t t = kInfoTable;
  o.w.BeginObject();
  o.Hex("ChipsetAcmType", m.U8(t + kInfoChipsetAcmType));
  o.Hex("Version", m.U8(t + kInfoVersion));
  o.Hex("Length", m.U16(t + kInfoLength));
  o.Hex("ChipsetIdList", m.U32(t + kInfoChipsetIdList));
  o.Hex("OsSinitDataVer", m.U32(t + kInfoOsSinitDataVer));
  o.Hex("MinMleHeaderVer", m.U32(t + kInfoMinMleHeaderVer));
  o.Hex("Capabilities", m.U32(t + kInfoCapabilities));
  o.Hex("AcmVersion", m.U8(t + kInfoAcmVersion));
  o.Hex("AcmRevision", static_cast<uint64_t>(m.U8(t + kInfoAcmRevision + 2)) << 16 |
                           static_cast<uint64_t>(m.U8(t + kInfoAcmRevision + 1)) << 8 |
                           m.U8(t + kInfoAcmRevision));
  if (m.U8(t + kInfoVersion) >= kInfoVersionProcessorList) {
    o.Hex("ProcessorIdList", m.U32(t + kInfoProcessorIdList));
  }
  o.w.EndObject();
}

// Entries that lie wholly inside the module, as the section shows them.
void WriteAcmLists(Out& o, const ByteView& m) {
  using namespace acm;
  const bool hasInfo = m.Has(kInfoTable, kInfoTableBytes);
  o.w.Key("ChipsetIdList");
  o.w.BeginArray();
  if (hasInfo) {
    const IdListPlace place = ChipsetList(m);
    for (uint64_t j = 0; j < place.EntriesInside; ++j) {
      const uint64_t e = place.Offset + kListEntries + j * kChipsetEntryBytes;
      o.w.BeginObject();
      o.Hex("Flags", m.U32(e + kChipsetEntryFlags));
      o.Hex("VendorId", m.U16(e + kChipsetEntryVendorId));
      o.Hex("DeviceId", m.U16(e + kChipsetEntryDeviceId));
      o.Hex("RevisionId", m.U16(e + kChipsetEntryRevisionId));
      o.w.EndObject();
    }
  }
  o.w.EndArray();
  o.w.Key("ProcessorIdList");
  o.w.BeginArray();
  if (hasInfo && m.U8(kInfoTable + kInfoVersion) >= kInfoVersionProcessorList) {
    const IdListPlace place = ProcessorList(m);
    for (uint64_t j = 0; j < place.EntriesInside; ++j) {
      const uint64_t e = place.Offset + kListEntries + j * kProcessorEntryBytes;
      o.w.BeginObject();
      o.Hex("Fms", m.U32(e + kProcessorEntryFms));
      o.Hex("FmsMask", m.U32(e + kProcessorEntryFmsMask));
      o.Hex("PlatformId", m.U64(e + kProcessorEntryPlatformId));
      o.Hex("PlatformMask", m.U64(e + kProcessorEntryPlatformMask));
      o.w.EndObject();
    }
  }
  o.w.EndArray();
}

void WriteAcmModule(Out& o, const AcmList& list, uint64_t i) {
  const ByteView m{list.Image[i], list.Image[i] != nullptr ? list.ImageSize[i] : 0};
  o.w.BeginObject();
  o.Num("Number", i);
  if (list.FromFlash) {
    o.Hex("FlashAddress", list.FlashAddress[i]);
  } else {
    o.Null("FlashAddress");
  }
  o.Num("ImageSize", m.Size);
  WriteAcmHeader(o, m);
  WriteAcmInfoTable(o, m);
  WriteAcmLists(o, m);
  if (list.PublicKeyHash[i] != nullptr) {
    o.Bytes("PublicKeyHash", list.PublicKeyHash[i], kAcmDigestBytes);
  } else {
    o.Null("PublicKeyHash");
  }
  if (list.ModuleHash[i] != nullptr) {
    o.Bytes("ModuleHash", list.ModuleHash[i], kAcmDigestBytes);
  } else {
    o.Null("ModuleHash");
  }
  const uint64_t errors = list.AcmErrorsMask[i];
  o.Hex("ErrorsMask", errors);
  o.w.Key("Findings");
  o.w.BeginArray();
  const MessageTable table = AcmErrorsTable();
  for (size_t r = 0; r < table.Count; ++r) {
    if ((errors & table.Rows[r].Bit) == 0) continue;
    char id[48];
    FindingId("acm", table.Rows[r].Bit, id);
    o.w.BeginObject();
    o.Text("id", id);
    o.Hex("bit", table.Rows[r].Bit);
    o.w.Key("message");
    WriteMessage(o.w, table.Rows[r].Message);
    o.w.EndObject();
  }
  o.w.EndArray();
  const char* verdict =
      errors != 0 ? "failure" : (list.ModuleHash[i] != nullptr ? "success" : "not verified");
  o.Text("Verdict", verdict);
  o.w.EndObject();
}

void WriteAcm(Out& o, const AcmList& list, const FlashBiosAcmList& flash, bool loaded) {
  if (!BeginSection(o, "acm", loaded)) return;
  o.Text("Source", list.FromFlash ? "flash" : "file");
  if (list.FromFlash) {
    o.Null("FileName");
  } else {
    o.w.Key("FileName");
    o.w.String(list.FileName);
  }
  o.w.Key("Modules");
  o.w.BeginArray();
  for (uint64_t i = 0; i < list.Count && i < kMaxAcms; ++i) WriteAcmModule(o, list, i);
  o.w.EndArray();
  o.w.Key("FlashBiosAcms");
  o.w.BeginArray();
  for (uint64_t i = 0; i < flash.Count && i < kFlashBiosAcmSlots; ++i) o.w.Hex(flash.Address[i]);
  o.w.EndArray();
  EndSection(o);
}

// Device scopes from scopesAt to the structure's end. A scope whose length
// runs past the structure is listed with the length it claims and the path
// entries that lie inside, and ends the list; a length shorter than the
// fixed fields ends it too, since it would never advance.
void WriteScopes(Out& o, const ByteView& structure, uint64_t scopesAt) {
  o.w.Key("Scopes");
  o.w.BeginArray();
  uint64_t offset = scopesAt;
  while (structure.Has(offset, dmar::kScopePathOffset)) {
    const uint8_t length = structure.U8(offset + dmar::kScopeLengthOffset);
    if (length < dmar::kScopePathOffset) break;
    const bool inside = structure.Has(offset, length);
    const uint64_t end = inside ? length : structure.Size - offset;
    o.w.BeginObject();
    o.Num("Type", structure.U8(offset + dmar::kScopeTypeOffset));
    o.Num("Length", length);
    o.Num("StartBus", structure.U8(offset + dmar::kScopeStartBusOffset));
    o.w.Key("Path");
    o.w.BeginArray();
    for (uint64_t p = dmar::kScopePathOffset; p + 2 <= end; p += 2) {
      char entry[6] = {};
      const uint8_t device = structure.U8(offset + p);
      const uint8_t function = structure.U8(offset + p + 1);
      entry[0] = "0123456789ABCDEF"[device >> 4];
      entry[1] = "0123456789ABCDEF"[device & 0xF];
      entry[2] = '.';
      entry[3] = "0123456789ABCDEF"[function >> 4];
      entry[4] = "0123456789ABCDEF"[function & 0xF];
      o.w.String(entry);
    }
    o.w.EndArray();
    o.w.EndObject();
    if (!inside) break;
    offset += length;
  }
  o.w.EndArray();
}

void WriteDmar(Out& o, const DmarCopy& dmar, bool found) {
  if (!BeginSection(o, "dmar", found)) return;
  const ByteView copy{dmar.Table, dmar.Table != nullptr ? dmar.Length : 0};
  const uint64_t declared =
      copy.Has(dmar::kTableLengthOffset, 4) ? copy.U32(dmar::kTableLengthOffset) : 0;
  const ByteView table{copy.Data, declared < copy.Size ? declared : copy.Size};
  o.Num("Length", declared);
  o.w.Key("Structures");
  o.w.BeginArray();
  uint64_t offset = dmar::kFirstStructureOffset;
  for (uint32_t examined = 0;
       examined < dmar::kMaxStructures && table.Has(offset, dmar::kStructHeaderSize); ++examined) {
    const uint8_t type = static_cast<uint8_t>(table.U16(offset + dmar::kStructTypeOffset));
    const uint16_t length = table.U16(offset + dmar::kStructLengthOffset);
    if (type > dmar::kLastKnownType || length < dmar::kStructHeaderSize ||
        !table.Has(offset, length))
      break;
    const ByteView s{table.Data + offset, length};
    o.w.BeginObject();
    o.Num("Offset", offset);
    o.Num("Type", type);
    o.Num("Length", length);
    if (type == dmar::kTypeDrhd && s.Has(dmar::kDrhdFlagsOffset, 1)) {
      o.Hex("Flags", s.U8(dmar::kDrhdFlagsOffset));
    } else {
      o.Null("Flags");
    }
    if ((type == dmar::kTypeDrhd || type == dmar::kTypeRmrr) && s.Has(dmar::kDrhdBaseOffset, 8)) {
      o.Hex("BaseAddress", s.U64(dmar::kDrhdBaseOffset));
    } else {
      o.Null("BaseAddress");
    }
    if (type == dmar::kTypeDrhd) {
      WriteScopes(o, s, dmar::kDrhdScopesOffset);
    } else if (type == dmar::kTypeRmrr) {
      WriteScopes(o, s, dmar::kRmrrScopesOffset);
    } else {
      o.w.Key("Scopes");
      o.w.BeginArray();
      o.w.EndArray();
    }
    o.w.EndObject();
    offset += length;
  }
  o.w.EndArray();
  EndSection(o);
}

void PcrReplay(Out& o, const char* key, bool replayed, const uint8_t* expected,
               const uint8_t* read) {
  o.w.Key(key);
  o.w.BeginObject();
  o.Flag("Replayed", replayed);
  if (replayed) {
    o.Bytes("Expected", expected, kPcrDigestBytes);
    o.Bytes("Read", read, kPcrDigestBytes);
  } else {
    o.Null("Expected");
    o.Null("Read");
  }
  o.w.EndObject();
}

void WritePcrReplay(Out& o, const PcrCheck& pcr, const TpmState& tpm, const RunFacts& facts) {
  if (!BeginSection(o, "pcr_replay", facts.PcrReplayRan)) return;
  if (!facts.SinitMeasured) {
    o.Null("Layout");
  } else {
    o.Text("Layout", facts.DetailsLayout ? "details" : "legacy");
  }
  o.Bytes("SinitPcr17", pcr.SinitPcr17, kPcrDigestBytes);
  const bool details = facts.DetailsLayout;
  PcrReplay(o, "Pcr17", pcr.Pcr17Replayed, details ? pcr.DetailsPcr17 : pcr.LegacyPcr17,
            tpm.Pcr17Value);
  PcrReplay(o, "Pcr18", pcr.Pcr18Replayed, details ? pcr.AuthoritiesPcr18 : pcr.LegacyPcr18,
            tpm.Pcr18Value);
  EndSection(o);
}

void MachineText(Out& o, const char* key, const SmbiosText& text) {
  o.w.Key(key);
  if (text.Given) {
    o.w.String(text.Text);
  } else {
    o.w.Null();
  }
}

// Where the identity came from and what the type 1 structure says; null for
// whatever the firmware does not give.
void WriteMachine(Out& o, const MachineIdentity& m, const UnavailableFacts& unavailable) {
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
    char version[8];
    uint32_t n = 0;
    auto digits = [&](uint8_t v) {
      if (v >= 100) version[n++] = static_cast<char>('0' + v / 100);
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

void WriteVersion(Out& o) {
  // "major.minor.build" from the banner's numbers.
  char text[40];
  size_t n = 0;
  const uint32_t parts[] = {kVersionMajor, kVersionMinor, kVersionBuild};
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) text[n++] = '.';
    char digits[10];
    int count = 0;
    uint32_t v = parts[i];
    do {
      digits[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (count > 0) text[n++] = digits[--count];
  }
  text[n] = 0;
  o.Text("version", text);
}

}  // namespace

uint64_t WriteRunReport(const RunRecords& records, const RunFacts& facts, uint8_t* out,
                        uint64_t capacity) {
  JsonWriter w(out, capacity);
  Out o{w};
  w.BeginObject();
  w.Key("schema");
  w.BeginObject();
  o.Text("name", "quorlin64-report");
  o.Num("version", kSchemaVersion);
  w.EndObject();
  w.Key("tool");
  w.BeginObject();
  o.Text("name", "QUORLIN64");
  WriteVersion(o);
  w.Key("build");
  w.BeginObject();
  o.Text("date", facts.Stamp.Date);
  o.Text("time", facts.Stamp.Time);
  w.EndObject();
  w.EndObject();
  WriteMachine(o, records.Machine, records.Unavailable);
  w.Key("arguments");
  w.BeginArray();
  for (uint64_t i = 0; i < facts.ArgumentCount; ++i) w.String(facts.Arguments[i]);
  w.EndArray();
  o.Flag("complete", facts.Complete);
  w.Key("verdict");
  if (const char* verdict = facts.Complete ? VerdictName(facts.Verdict) : nullptr; verdict) {
    w.String(verdict);
  } else {
    w.Null();
  }
  const CheckResults& results = records.Results;
  w.Key("results");
  w.BeginObject();
  o.Hex("warnings", results.Warnings);
  o.Hex("errors", results.Errors);
  o.Hex("errors2", results.Errors2);
  o.Hex("information", results.Information);
  w.EndObject();
  // The lists print only on a complete run with QEL not disabled.
  WriteFindings(o, results, facts.Complete && !facts.QelDisabled);
  WriteStatuses(o, records.Statuses);
  w.Key("sections");
  w.BeginObject();
  WriteProcessors(o, records.Processors, facts.ProcessorsCollected, records.Unavailable);
  WriteChipset(o, records.Chipset, records.Unavailable);
  WriteLaunchRegisters(o, records.LaunchRegisters, records.Chipset.MchFamily, facts);
  WriteHeap(o, records.Heap, facts.HeapWalked, records.HeapSection);
  WriteTpm(o, records.Tpm, records.TpmModule, facts.TpmCollected, records.Unavailable);
  WriteAcm(o, records.Acm, records.FlashAcms, facts.AcmLoaded);
  WriteDmar(o, records.Dmar, facts.DmarFound);
  WritePcrReplay(o, records.Pcr, records.Tpm, facts);
  w.EndObject();
  w.EndObject();
  return w.Ok() || out == nullptr ? w.Size() : 0;
}

uint32_t VerdictExitStatus(bool complete, RunVerdict verdict) {
  constexpr uint32_t kNoVerdict = 13;
  if (!complete) return kNoVerdict;
  switch (verdict) {
    case RunVerdict::Success:
      return 0;
    case RunVerdict::Failure:
      return 10;
    case RunVerdict::Disabled:
      return 11;
    case RunVerdict::Launched:
      return 12;
    case RunVerdict::None:
      break;
  }
  return kNoVerdict;
}

void DeliverRunReport(Platform& platform, const RunRecords& records, const RunFacts& facts,
                      RunReportSink& sink) {
  if (!sink.WantsJson()) {
    sink.RunEnded(facts, records.Results, nullptr, 0);
    return;
  }
  // One pass into a buffer that holds a usual report; otherwise the report
  // is counted first and written into a buffer of its exact size.
  uint64_t capacity = kFirstReportBuffer;
  auto* buffer = static_cast<uint8_t*>(platform.AllocateBuffer(capacity));
  uint64_t size = buffer != nullptr ? WriteRunReport(records, facts, buffer, capacity) : 0;
  if (size == 0) {
    // No room for the usual buffer, or a report larger than it.
    if (buffer != nullptr) platform.FreeBuffer(buffer);
    capacity = WriteRunReport(records, facts, nullptr, 0);
    buffer = static_cast<uint8_t*>(platform.AllocateBuffer(capacity));
    size = buffer != nullptr ? WriteRunReport(records, facts, buffer, capacity) : 0;
  }
  if (buffer == nullptr || size == 0) {
    if (buffer != nullptr) platform.FreeBuffer(buffer);
    sink.RunEnded(facts, records.Results, nullptr, 0);
    return;
  }
  sink.RunEnded(facts, records.Results, buffer, size);
  platform.FreeBuffer(buffer);
}

}  // namespace q64
