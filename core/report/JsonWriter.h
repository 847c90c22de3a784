// A small JSON writer for the core: no allocation of its own, no standard
// containers. It writes UTF-8 into a caller's buffer, or only counts the
// bytes when the buffer is null, so a caller sizes the buffer with one pass
// and fills it with a second that makes the same calls.
//
// Layout: two-space indentation, one member or element a line, "[]" and
// "{}" for empty containers, a final LF after the outermost value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q64 {

class JsonWriter {
 public:
  static constexpr uint32_t kMaxDepth = 24;

  JsonWriter(uint8_t* out, uint64_t capacity) : out_(out), capacity_(capacity) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // A member name in an object; the next call writes its value. Names are
  // ASCII literals of the report's own.
  void Key(const char* name);

  void String(const char* text);
  // UCS-2 text as the console holds it; unpaired surrogates become U+FFFD.
  void String(const char16_t* text);
  void String(const char16_t* text, size_t length);
  void Number(uint64_t value);
  // "0x" and upper-case hex digits without padding.
  void Hex(uint64_t value);
  void Bool(bool value);
  void Null();
  // Upper-case hex digit pairs without a prefix.
  void Bytes(const uint8_t* bytes, size_t length);

  // Bytes the calls so far produce (also past the capacity).
  uint64_t Size() const { return size_; }
  // False after a call out of order (a value where a name is due, too deep,
  // a close without an open) or more bytes than the capacity.
  bool Ok() const { return !misuse_ && (out_ == nullptr || size_ <= capacity_); }

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  void Put(char c);
  void PutAscii(const char* text);
  void Newline();
  void PutCodePoint(uint32_t codePoint);
  void PutHexDigits(uint64_t value, int digits);

  uint8_t* out_;
  uint64_t capacity_;
  uint64_t size_ = 0;
  uint32_t depth_ = 0;
  bool inObject_[kMaxDepth] = {};
  bool hasItems_[kMaxDepth] = {};
  bool keyPending_ = false;
  bool done_ = false;
  bool misuse_ = false;
};

}  // namespace q64
