/*
 * Rebuilds a capture around its end record: supplies the first line and a final newline when
 * absent, drops an old end record, then appends one with the byte count and SHA-256 of everything
 * before it.
 */
#include "support/CaptureSeal.h"

#include <openssl/sha.h>

#include <cstdio>

#include "platforms/record/CaptureWriter.h"

namespace q64::test {

std::string SealCapture(const std::string& text) {
  std::string body = text;
  const std::string first = std::string(record::kCaptureFirstLine) + "\n";
  if (body.compare(0, first.size(), first) != 0) body = first + body;
  if (!body.empty() && body.back() != '\n') body += '\n';
  // The search skips the final newline to find where the last line starts: for "a\nb\n", rfind
  // from 2 gives 1, so last becomes 2.
  size_t last = body.size() >= 2 ? body.rfind('\n', body.size() - 2) : std::string::npos;
  last = last == std::string::npos ? 0 : last + 1;
  if (body.compare(last, sizeof record::kCaptureEndRecord - 1, record::kCaptureEndRecord) == 0) {
    body.resize(last);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  std::string hex;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return body + record::kCaptureEndRecord + std::to_string(body.size()) +
         record::kCaptureEndDigest + hex + "\n";
}

}  // namespace q64::test
