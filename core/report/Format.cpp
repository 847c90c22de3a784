#include "report/Format.h"

namespace q64 {
namespace {

constexpr char16_t kNullString[] = u"<null string>";

struct Sink {
  char16_t* out;
  size_t capacity;
  size_t length;
  bool full;

  void Put(char16_t c) {
    if (length < capacity) {
      out[length++] = c;
    } else {
      full = true;
    }
  }
  // Both units or neither, so a cut never leaves half a line end.
  void PutPair(char16_t a, char16_t b) {
    if (capacity - length >= 2) {
      out[length++] = a;
      out[length++] = b;
    } else {
      full = true;
    }
  }
  // As Put for each unit: what fits is stored, the rest marks the sink full.
  void PutRun(const char16_t* s, size_t count) {
    size_t room = capacity - length;
    size_t stored = count < room ? count : room;
    if (stored != 0) __builtin_memcpy(out + length, s, stored * sizeof(char16_t));
    length += stored;
    if (stored < count) full = true;
  }
  void PutString(const char16_t* s) {
    for (; *s != 0 && !full; ++s) Put(*s);
  }
};

// Digits of value in the given base, padded to width with pad.
void PutNumber(Sink& sink, uint64_t value, unsigned base, bool upper, bool negative, unsigned width,
               char16_t pad) {
  char16_t digits[20];
  unsigned count = 0;
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = static_cast<char16_t>(table[value % base]);
    value /= base;
  } while (value != 0);
  unsigned used = count + (negative ? 1u : 0u);
  if (pad == u'0') {
    if (negative) sink.Put(u'-');
    for (unsigned i = used; i < width; ++i) sink.Put(u'0');
  } else {
    for (unsigned i = used; i < width; ++i) sink.Put(u' ');
    if (negative) sink.Put(u'-');
  }
  while (count > 0) sink.Put(digits[--count]);
}

}  // namespace

size_t FormatText(char16_t* out, size_t capacity, const char16_t* format, const PrintArg* args,
                  size_t argCount) {
  Sink sink{out, capacity, 0, false};
  if (format == nullptr) format = kNullString;
  size_t next = 0;
  const char16_t* p = format;
  while (*p != 0 && !sink.full) {
    char16_t c = *p++;
    if (c == u'\n') {
      sink.PutPair(u'\r', u'\n');
      continue;
    }
    if (c != u'%') {
      // A run of plain text in one copy (dumps print whole lines).
      const char16_t* end = p;
      while (*end != 0 && *end != u'%' && *end != u'\n') ++end;
      sink.PutRun(p - 1, static_cast<size_t>(end - (p - 1)));
      p = end;
      continue;
    }
    const char16_t* spec = p - 1;
    char16_t pad = u' ';
    if (*p == u'0') {
      pad = u'0';
      ++p;
    }
    unsigned width = 0;
    while (*p >= u'0' && *p <= u'9') {
      if (width < 1000) width = width * 10 + static_cast<unsigned>(*p - u'0');
      ++p;
    }
    char16_t conv = *p;
    if (conv == 0) {
      // A lone '%' at the end prints as written.
      for (const char16_t* q = spec; q < p; ++q) sink.Put(*q);
      break;
    }
    ++p;
    if (conv == u'%') {
      sink.Put(u'%');
      continue;
    }
    if (conv != u's' && conv != u'c' && conv != u'd' && conv != u'x' && conv != u'X') {
      // Unknown conversions print as written.
      for (const char16_t* q = spec; q < p; ++q) sink.Put(*q);
      continue;
    }
    const PrintArg* arg = next < argCount ? &args[next] : nullptr;
    ++next;
    if (conv == u's') {
      const char16_t* s = (arg != nullptr && arg->kind == PrintArg::Kind::Text) ? arg->text : nullptr;
      sink.PutString(s != nullptr ? s : kNullString);
      continue;
    }
    // Numeric conversions take 32 bits, a Whole value all 64 when its high
    // half is nonzero; a text argument or a missing one prints as 0.
    const bool wide = arg != nullptr && arg->kind == PrintArg::Kind::WholeNumber &&
                      (arg->number >> 32) != 0;
    if (wide && conv != u'c') {
      PutNumber(sink, arg->number, conv == u'd' ? 10 : 16, conv == u'X', false, width, pad);
      continue;
    }
    uint32_t value = (arg != nullptr && arg->kind != PrintArg::Kind::Text)
                         ? static_cast<uint32_t>(arg->number)
                         : 0u;
    switch (conv) {
      case u'c':
        // A NUL would end the string the console receives and lose the rest
        // of the line; it prints as nothing.
        if (static_cast<char16_t>(value) != 0) sink.Put(static_cast<char16_t>(value));
        break;
      case u'd': {
        int32_t signedValue = static_cast<int32_t>(value);
        bool negative = signedValue < 0;
        uint32_t magnitude = negative ? 0u - value : value;
        PutNumber(sink, magnitude, 10, false, negative, width, pad);
        break;
      }
      default:
        PutNumber(sink, value, 16, conv == u'X', false, width, pad);
        break;
    }
  }
  return sink.length;
}

}  // namespace q64
