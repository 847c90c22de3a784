#!/usr/bin/env bash
# The core must also link into the UEFI image, which has no C++ runtime:
# no static constructors, exceptions, guarded statics, RTTI, heap operators
# or standard-library containers. Fails listing the symbols that break this.
set -euo pipefail
archive=$1
bad=$(nm -C --undefined-only "$archive" 2>/dev/null | grep -E \
  '__cxa_throw|__cxa_guard|__cxa_atexit|__gxx_personality|__dynamic_cast|typeinfo|operator new|operator delete|std::__throw|std::__cxx11|std::vector|std::map|std::basic_string|std::ostream|_Unwind_Resume' || true)
ctors=$(nm "$archive" 2>/dev/null | grep -E '_GLOBAL__sub_I|\.init_array' || true)
if [ -n "$bad$ctors" ]; then
  echo "the core uses what the UEFI image cannot provide:"
  printf '%s\n' "$bad" "$ctors" | sed '/^$/d' | sort -u
  exit 1
fi
echo "core is freestanding"
