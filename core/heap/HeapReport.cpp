// The "heap" section of the JSON report: the tables the walk found and the
// fields the heap section showed.
#include "heap/Heap.h"

#include "report/ReportSection.h"

namespace q64 {
namespace {

// ---- The fields the heap section showed ----

void HeapDump(JsonOut& o, const char* key, const HeapDumpShown& dump) {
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

void HeapDigest(JsonOut& o, const char* key, const HeapDigestShown& digest, bool shown) {
  if (shown && digest.Copied) {
    o.Bytes(key, digest.Bytes, kHeapDigestLength);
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

void WriteExtElement(JsonOut& o, const HeapExtElementShown& e, const HeapBiosDataShown& bios) {
  o.w.BeginObject();
  o.Text("Kind", ExtKindName(e.Kind));
  o.Hex("Type", e.Type);
  o.Hex("Size", e.Size);
  const bool spec = e.Kind == HeapExtKind::SpecVersion;
  o.HexIf("Major", spec, e.Major);
  o.HexIf("Minor", spec, e.Minor);
  o.HexIf("Revision", spec, e.Revision);
  const bool acm = e.Kind == HeapExtKind::BiosAcm;
  o.HexIf("NumAcms", acm, e.NumAcms);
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

void WriteBiosDataFields(JsonOut& o, const HeapBiosDataShown& f) {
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

void WriteOsSinitDataFields(JsonOut& o, const HeapOsSinitDataShown& f) {
  o.HexIf("Flags", f.Version == 7, f.Flags);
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
  o.HexIf("EfiRsdtPointer", f.Version >= 5, f.EfiRsdtPointer);
  o.HexIf("ExtElementType", f.Version >= 6, f.ExtElementType);
  o.HexIf("ExtElementSize", f.Version >= 6, f.ExtElementSize);
  o.HexIf("ExtElementAddr", f.ExtElementAddrShown, f.ExtElementAddr);
  // Version 7: the element list as the walk took it, and a single event log
  // element (type 8) when the section showed one.
  o.w.Key("ExtElements");
  if (f.Version == 7) {
    o.w.BeginArray();
    for (uint32_t i = 0; i < f.ExtElementsWalked && i < kHeapExtElementsKept; ++i) {
      o.w.BeginObject();
      o.Hex("Offset", f.ExtElements[i].Offset);
      o.Hex("Type", f.ExtElements[i].Type);
      o.Hex("Size", f.ExtElements[i].Size);
      o.w.EndObject();
    }
    o.w.EndArray();
  } else {
    o.w.Null();
  }
  o.w.Key("EventLog");
  if (f.EventLogShown) {
    o.w.BeginObject();
    o.Hex("Type", kOsSinitElementEventLog);
    o.Hex("PhysicalAddress", f.EventLog.PhysicalAddress);
    o.Hex("AllocatedEventContainerSize", f.EventLog.AllocatedEventContainerSize);
    o.Hex("FirstRecordOffset", f.EventLog.FirstRecordOffset);
    o.Hex("NextRecordOffset", f.EventLog.NextRecordOffset);
    o.w.EndObject();
  } else {
    o.w.Null();
  }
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

void WriteSinitMleDataFields(JsonOut& o, const HeapSinitMleDataShown& f) {
  const bool longForm = f.Version != 9;
  HeapDigest(o, "BiosAcmID", f.BiosAcmId, longForm);
  o.HexIf("EdxSenterFlags", longForm, f.EdxSenterFlags);
  o.HexIf("MsegValid", longForm, f.MsegValid);
  HeapDigest(o, "SinitHash", f.SinitHash, longForm);
  HeapDigest(o, "MleHash", f.MleHash, longForm);
  HeapDigest(o, "StmHash", f.StmHash, longForm);
  HeapDigest(o, "LcpPolicyHash", f.LcpPolicyHash, longForm);
  o.HexIf("PolicyControl", longForm, f.PolicyControl);
  o.Hex("RlpWakeupAddr", f.RlpWakeupAddr);
  o.Hex("NumberOfSinitMdrs", f.NumberOfSinitMdrs);
  o.Hex("SinitMdrTableOffset", f.SinitMdrTableOffset);
  o.Hex("SinitIoqDmarTableSize", f.SinitIoqDmarTableSize);
  o.Hex("SinitIoqDmarTableOffset", f.SinitIoqDmarTableOffset);
  o.HexIf("ProcessorSCRTMStatus", f.Version >= 8, f.ProcessorScrtmStatus);
}

// "Fields" of one table: null when the section did not show it; else its
// version, whether it was formatted, and the fields or the dump.
void WriteTableFields(JsonOut& o, const HeapShown& shown, uint32_t index) {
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
  o.HexIf("Version", t.HasVersion, t.Version);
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

}  // namespace

void WriteHeapReport(JsonOut& o, const HeapTables& heap, bool walked, const HeapShown& shown) {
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

}  // namespace q64
