// Profiles of TPM platforms shared by the TPM tests.
#pragma once

#include <string>

namespace q64::test {

// QEL public space with SENTER.DONE.STS clear ("00") or set ("01").
inline std::string QelSpace(const std::string& sts = "00") {
  return "memory:\n  - name: qel-public\n    base: 0xFED30000\n    hex: '" + sts +
         "'\n    size: 0x1000\n";
}

// A provisioned TPM 1.2: PS, PO and AUX (0x50000003) defined; extra text is
// appended inside the tpm: mapping (two-blank indent).
inline std::string Tpm12Profile(const std::string& extra = "", const std::string& sts = "00") {
  return "format: 1\n" + QelSpace(sts) +
         "tpm:\n"
         "  family: '1.2'\n" +
         extra +
         "  nv:\n"
         "    - index: 0x50000001\n"
         "      attributes: 0x00002000\n"
         "      write-define: true\n"
         "      hex: '01 00 00 00'\n"
         "      size: 54\n"
         "    - index: 0x40000001\n"
         "      attributes: 0x00000002\n"
         "      hex: 'AA BB'\n"
         "      size: 54\n"
         "    - index: 0x50000003\n"
         "      attributes: 0x00000001\n"
         "      hex: '0A 0B'\n"
         "      size: 64\n";
}

}  // namespace q64::test
