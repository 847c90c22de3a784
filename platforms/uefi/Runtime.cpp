// The little runtime a freestanding image needs: the memory routines the
// compiler and libcrypto call, the pure-virtual trap, and the stack
// protector's failure hook. Built with -fno-builtin and without loop-idiom
// recognition, which would turn these loops back into calls to themselves.
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, size_t length) {
  auto* d = static_cast<unsigned char*>(destination);
  while (length--) *d++ = (unsigned char)value;
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  while (length--) *d++ = *s++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t length) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    while (length--) *d++ = *s++;
  } else {
    while (length--) d[length] = s[length];
  }
  return destination;
}

int memcmp(const void* a, const void* b, size_t length) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (; length; --length, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

[[noreturn]] static void Stop() {
  for (;;) __asm__ volatile("cli; hlt");
}

// Called through a vtable slot that was never filled: a program bug.
void __cxa_pure_virtual() { Stop(); }

// libcrypto's digest code is built with the stack protector; its canary
// comes from %fs:0x28, which under firmware is whatever that address holds
// but stays the same for the length of a call.
void __stack_chk_fail() { Stop(); }

}  // extern "C"
