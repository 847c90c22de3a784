// What libcrypto's SHA-1 and SHA-256 members expect from the rest of the
// library. OPENSSL_ia32cap_P all zero makes the assembly block functions
// take their plain integer paths, whatever the processor offers, and no
// CPU feature probe ever runs.
extern "C" {

unsigned int OPENSSL_ia32cap_P[4] = {0, 0, 0, 0};

void OPENSSL_cpuid_setup() {}

}  // extern "C"
