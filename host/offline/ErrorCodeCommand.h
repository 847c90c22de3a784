// --decode-error VALUE [--mch-family N]: a QEL.ERRORCODE value decoded as the
// "QEL Registers" section decodes it, without a platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platforms/sim/Transcript.h"

namespace q64::host::offline {

// "0x" or "0X" and hex digits, or decimal digits; up to 64 bits.
bool ParseErrorCodeValue(const std::string& text, uint64_t* value);
// A family the chipset identification can give: 0 to 7, or 777 for an
// unidentified MCH.
bool ParseMchFamily(const std::string& text, uint64_t* family);

// With a family: the ERRORCODE line and its decoding exactly as the register
// section prints them for that family. Without one: the line, then the
// decoding under each of the three decoders (classic with table A, classic
// with table B, extended), each under a title naming the families it serves.
// When a decoder shows no fields, a line says why.
std::vector<sim::ConsoleEvent> DecodeErrorCodeText(uint64_t value, std::optional<uint64_t> family);

}  // namespace q64::host::offline
