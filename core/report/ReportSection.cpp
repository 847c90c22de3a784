#include "report/ReportSection.h"

#include "common/Text.h"

namespace q64 {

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

// "collected" and "unavailable" of a section; data follows, or null. The
// facts the platform cannot give at all are listed whether or not the
// section was collected: they belong to the platform, not to the run.
bool BeginSection(JsonOut& o, const char* name, bool collected, const UnavailableFacts& unavailable,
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
    o.w.String(UnavailableText(unavailable, table[i]));
    if (table[i].Which == Facility::EveryProcessor) {
      // Which processors, as far as they were found.
      o.Num("count", unavailable.OfflineCount);
      o.w.Key("apic_ids");
      o.w.BeginArray();
      const uint32_t listed = unavailable.OfflineCount < kListedOfflineProcessors
                                  ? unavailable.OfflineCount
                                  : kListedOfflineProcessors;
      for (uint32_t k = 0; k < listed; ++k) o.w.Number(unavailable.OfflineApicIds[k]);
      o.w.EndArray();
    }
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

bool BeginSection(JsonOut& o, const char* name, bool collected) {
  return BeginSection(o, name, collected, UnavailableFacts{0}, {});
}

void EndSection(JsonOut& o) {
  o.w.EndObject();
  o.w.EndObject();
}

}  // namespace q64
