// Build tool: loads the built-in reference profile from its YAML text,
// exactly as a profile file is loaded, and writes it encoded as a C++ source.
//
//   q64_embed_profile OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <iostream>

#include "platforms/profile/ProfileCodec.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: q64_embed_profile OUTPUT.cpp\n";
    return 2;
  }
  std::vector<uint8_t> encoded;
  try {
    q64::sim::Profile profile =
        q64::sim::LoadProfileText(q64::sim::ReferenceProfileText(), "<reference>", "");
    encoded = q64::sim::EncodeProfile(profile);
  } catch (const q64::sim::ProfileError& error) {
    std::cerr << "q64_embed_profile: " << error.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time: the reference platform of examples/reference.yaml,\n"
         "// loaded and encoded (platforms/profile/ProfileCodec.h).\n"
         "#include <cstddef>\n#include <cstdint>\n\nnamespace q64::sim {\n\n"
         "extern const uint8_t kReferenceEncoded[];\n"
         "extern const size_t kReferenceEncodedSize;\n"
         "const uint8_t kReferenceEncoded[] = {";
  char item[16];
  for (size_t i = 0; i < encoded.size(); ++i) {
    std::snprintf(item, sizeof item, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", encoded[i]);
    out << item;
  }
  out << "\n};\nconst size_t kReferenceEncodedSize = " << encoded.size() << ";\n\n"
      << "}  // namespace q64::sim\n";
  out.close();
  if (!out) {
    std::cerr << "q64_embed_profile: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
