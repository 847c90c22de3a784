// --decode-error VALUE [--mch-family N]: a QEL.ERRORCODE value decoded as the
// "QEL Registers" section decodes it, without a platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launchregs/LaunchRegisters.h"
#include "platforms/profile/Transcript.h"

namespace q64::host::offline {

struct Outputs;  // host/offline/OfflineOutputs.h

// "0x" or "0X" and hex digits, or decimal digits; up to 64 bits.
bool ParseErrorCodeValue(const std::string& text, uint64_t* value);
// A family the chipset identification can give: 0 to 7, or 777 for an
// unidentified MCH.
bool ParseMchFamily(const std::string& text, uint64_t* family);

// With a family: the ERRORCODE line and its decoding exactly as the register
// section prints them for that family. Without one: the line, then the
// decoding under each of the three decoders (classic with table A, classic
// with table B, extended), each under a title naming the families it serves.
// When a decoder shows no fields, a line says why. After each decoding come
// the lines of ReadErrorCode's reading (a processor's error code, the minor
// code's bits 27:25), which the register section does not print.
std::vector<sim::ConsoleEvent> DecodeErrorCodeText(uint64_t value, std::optional<uint64_t> family);

// Only what the register section's decoder prints after the ERRORCODE line
// for that family (nothing for a value it does not decode).
std::vector<sim::ConsoleEvent> DecoderText(uint64_t value, uint64_t family);

// The lines of PrintErrorCodeReading: the processor's error code, the minor
// error code's bits 27:25.
std::vector<sim::ConsoleEvent> ReadingText(const ErrorCodeReading& reading);

// The fields of a layout as numbers, for the JSON output.
struct ErrorCodeField {
  std::string bits;  // "31", "14:10"
  std::string name;
  uint64_t value;
};
struct ErrorCodeDecoding {
  std::string decoder;            // classic-table-a, classic-table-b, extended
  std::vector<uint64_t> families;  // the MCH families the register section decodes so
  uint64_t family;                // one of them
  std::vector<ErrorCodeField> fields;
  ErrorCodeReading reading;  // what the layout's decoder leaves out
};
// The decoding for the family, or all three without one.
std::vector<ErrorCodeDecoding> DecodeErrorCodeFields(uint64_t value, std::optional<uint64_t> family);

// The command: the text, or with --json its JSON too.
int RunDecodeError(const Outputs& o);

}  // namespace q64::host::offline
