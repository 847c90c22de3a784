/*
 * Turns a sequence of calls into indented JSON text. Value calls go through BeforeValue, which
 * uses the per-level flags inObject_ and hasItems_ to decide on commas and line breaks; Key does
 * that work for object members and leaves keyPending_ set until the value arrives. All output ends
 * in Put, the one place that stores and counts bytes. A call out of order sets misuse_, which
 * stays set, so a caller checks Ok() once at the end.
 */
#include "report/JsonWriter.h"

namespace q64 {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// The count advances even when the byte is not stored. With a capacity of 4, a fifth byte is
// dropped, Size() gives 5 and Ok() turns false.
void JsonWriter::Put(char c) {
  if (out_ != nullptr && size_ < capacity_) out_[size_] = static_cast<uint8_t>(c);
  ++size_;
}

void JsonWriter::PutAscii(const char* text) {
  for (; *text != 0; ++text) Put(*text);
}

void JsonWriter::Newline() {
  Put('\n');
  for (uint32_t i = 0; i < depth_; ++i) PutAscii("  ");
}

// Separates this value from the one before it: a comma and a new line in a
// container, nothing after a member name.
void JsonWriter::BeforeValue() {
  if (done_) {
    misuse_ = true;
    return;
  }
  if (depth_ == 0) return;
  if (inObject_[depth_ - 1]) {
    // In an object the name has already written the comma and indentation, so a value only uses up
    // the pending name.
    if (!keyPending_) misuse_ = true;
    keyPending_ = false;
    return;
  }
  if (hasItems_[depth_ - 1]) Put(',');
  hasItems_[depth_ - 1] = true;
  Newline();
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  // The flag arrays hold kMaxDepth entries, so opening at that depth would index one past their
  // end.
  if (depth_ == kMaxDepth) {
    misuse_ = true;
    return;
  }
  Put(bracket);
  inObject_[depth_] = bracket == '{';
  hasItems_[depth_] = false;
  ++depth_;
}

void JsonWriter::Close(char bracket) {
  if (depth_ == 0 || keyPending_ || inObject_[depth_ - 1] != (bracket == '}')) {
    misuse_ = true;
    return;
  }
  // Read before the level is dropped; the new line then uses the parent's indentation, which lines
  // the bracket up with the line that opened it.
  const bool hadItems = hasItems_[depth_ - 1];
  --depth_;
  if (hadItems) Newline();
  Put(bracket);
  if (depth_ == 0) {
    Put('\n');
    done_ = true;
  }
}

void JsonWriter::Key(const char* name) {
  if (depth_ == 0 || !inObject_[depth_ - 1] || keyPending_) {
    misuse_ = true;
    return;
  }
  if (hasItems_[depth_ - 1]) Put(',');
  hasItems_[depth_ - 1] = true;
  Newline();
  Put('"');
  PutAscii(name);
  PutAscii("\": ");
  keyPending_ = true;
}

// Pads with zeros up to the given width: 0x1F with 4 digits takes shifts 12, 8, 4 and 0 and gives
// 001F.
void JsonWriter::PutHexDigits(uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    Put(kHexDigits[(value >> shift) & 0xF]);
}

// Escapes what JSON requires and encodes the rest as one to four UTF-8 bytes. U+FFFD falls in the
// three-byte case and becomes EF BF BD.
void JsonWriter::PutCodePoint(uint32_t cp) {
  switch (cp) {
    case '"':
      PutAscii("\\\"");
      return;
    case '\\':
      PutAscii("\\\\");
      return;
    case '\n':
      PutAscii("\\n");
      return;
    case '\r':
      PutAscii("\\r");
      return;
    case '\t':
      PutAscii("\\t");
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    PutAscii("\\u");
    PutHexDigits(cp, 4);
  } else if (cp < 0x80) {
    Put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    Put(static_cast<char>(0xC0 | (cp >> 6)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    Put(static_cast<char>(0xE0 | (cp >> 12)));
    Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    Put(static_cast<char>(0xF0 | (cp >> 18)));
    Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void JsonWriter::String(const char* text) {
  BeforeValue();
  Put('"');
  // The report's own ASCII texts (build stamp, names); anything above 0x7F
  // is not ASCII and is replaced rather than passed on as a broken sequence.
  for (; text != nullptr && *text != 0; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    PutCodePoint(c < 0x80 ? c : kReplacement);
  }
  Put('"');
}

void JsonWriter::String(const char16_t* text) {
  size_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  String(text, length);
}

void JsonWriter::String(const char16_t* text, size_t length) {
  BeforeValue();
  Put('"');
  for (size_t i = 0; i < length; ++i) {
    uint32_t unit = text[i];
    // Testing i + 1 first keeps a high surrogate at the end from reading past the text. The pair
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      PutCodePoint(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      PutCodePoint(kReplacement);
    } else {
      PutCodePoint(unit);
    }
  }
  Put('"');
}

void JsonWriter::Number(uint64_t value) {
  BeforeValue();
  // The largest 64-bit value has 20 decimal digits. They come out lowest first and are written in
  // reverse; the do loop makes zero print as "0".
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Put(digits[--count]);
}

void JsonWriter::Hex(uint64_t value) {
  BeforeValue();
  PutAscii("\"0x");
  // Stopping at 16 digits avoids a shift by 64, which is undefined. 0x1F needs two digits, and
  // zero still gets one.
  int digits = 1;
  while (digits < 16 && (value >> (digits * 4)) != 0) ++digits;
  PutHexDigits(value, digits);
  Put('"');
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  PutAscii(value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  PutAscii("null");
}

void JsonWriter::Bytes(const uint8_t* bytes, size_t length) {
  BeforeValue();
  Put('"');
  for (size_t i = 0; i < length; ++i) PutHexDigits(bytes[i], 2);
  Put('"');
}

}  // namespace q64
