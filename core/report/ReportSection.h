// The writer every section of the JSON report writes through (docs/json.md):
// a JsonWriter whose member calls read as the report's keys, and the frame
// that each section shares. A subsystem writes its own section (for
// example heap/HeapReport.cpp); app/RunReport.cpp writes the envelope and
// calls the sections in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "report/JsonWriter.h"
#include "report/Unavailable.h"

namespace q64 {

struct CheckResults;
struct StatusLog;

// A writer whose member calls read as the report's keys.
struct JsonOut {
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
  // The value where the section shows it, else null.
  void HexIf(const char* key, bool shown, uint64_t value) {
    if (shown) {
      Hex(key, value);
    } else {
      Null(key);
    }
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
void FindingId(const char* prefix, uint64_t bit, char* out);

// A message row's text without its trailing line end.
void WriteMessage(JsonWriter& w, const char16_t* message);

// Opens section name with "collected" and the facts of facilities the
// platform cannot give, then "data": returns true with the data object
// open, or false after writing null and closing the section.
bool BeginSection(JsonOut& o, const char* name, bool collected, const UnavailableFacts& unavailable,
                  std::initializer_list<Facility> facilities);
bool BeginSection(JsonOut& o, const char* name, bool collected);
// Closes the data object and the section that BeginSection opened.
void EndSection(JsonOut& o);

// "results" (the four masks) and "findings" (each bit set, with its
// message); printed says whether the run printed the lists.
void WriteResultsReport(JsonOut& o, const CheckResults& results, bool printed);
// "statuses": every status the run printed, in order.
void WriteStatusesReport(JsonOut& o, const StatusLog& log);

}  // namespace q64
