# Building x86-64 UEFI applications with gnu-efi (Debian package gnu-efi):
# objects compiled position-independent with the UEFI calling
# convention for firmware calls, linked as a shared object against gnu-efi's
# crt0 and linker script, then converted to PE32+ by objcopy.

set(Q64_GNU_EFI_INCLUDE_DIR /usr/include/efi CACHE PATH "gnu-efi headers")
set(Q64_GNU_EFI_LIB_DIR /usr/lib CACHE PATH "gnu-efi crt0, linker script and libgnuefi.a")
set(Q64_EFI_LIBCRYPTO /usr/lib/x86_64-linux-gnu/libcrypto.a CACHE FILEPATH
    "static libcrypto linked into the images for SHA-1 and SHA-256")

foreach(required
    ${Q64_GNU_EFI_INCLUDE_DIR}/efi.h
    ${Q64_GNU_EFI_LIB_DIR}/crt0-efi-x86_64.o
    ${Q64_GNU_EFI_LIB_DIR}/elf_x86_64_efi.lds
    ${Q64_GNU_EFI_LIB_DIR}/libgnuefi.a
    ${Q64_EFI_LIBCRYPTO})
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "UEFI build needs ${required} (packages gnu-efi, libssl-dev)")
  endif()
endforeach()

find_program(Q64_EFI_LD NAMES ld.bfd ld REQUIRED)
find_program(Q64_EFI_OBJCOPY NAMES objcopy REQUIRED)
find_program(Q64_EFI_READELF NAMES readelf REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(Q64_EFI_COMPILE_OPTIONS
    -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fshort-wchar -mno-red-zone -fpic -maccumulate-outgoing-args
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    # Hidden visibility keeps every reference PC-relative or RELATIVE-
    # relocated: crt0's self-relocation applies nothing else, so a GOT entry
    # bound by symbol (inline variables, weak symbols) would stay unrelocated.
    -fvisibility=hidden -fvisibility-inlines-hidden
    -Wall -Wextra)

# An object library compiled for the firmware from the given sources.
function(q64_add_efi_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${Q64_EFI_COMPILE_OPTIONS})
  # OPENSSL_SUPPRESS_DEPRECATED: SHA1_* and SHA256_* are the low-level calls
  # meant here; the EVP layer would drag the provider machinery in.
  target_compile_definitions(${name} PRIVATE GNU_EFI_USE_MS_ABI Q64_UEFI_BUILD
                                             OPENSSL_SUPPRESS_DEPRECATED)
  target_include_directories(${name} PRIVATE
      ${PROJECT_SOURCE_DIR}/core
      ${PROJECT_SOURCE_DIR}
      ${Q64_GNU_EFI_INCLUDE_DIR}
      ${Q64_GNU_EFI_INCLUDE_DIR}/x86_64)
  set_target_properties(${name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                                           CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
endfunction()

# q64_add_efi_image(<target> <output file name> OBJECTS <object libraries...>)
# Links the object libraries into <output file name> in the build directory
# and prints the image size. The COFF symbol table objcopy would append is
# left out (--strip-all: the loader never reads it), and mark_image.py marks
# the image NX-compatible after checking that its layout allows it (page-
# aligned sections, none writable and executable), or fails the build.
# No --gc-sections: it drops .reloc and the
# firmware then refuses the image. --no-undefined, because a shared link
# would otherwise accept a missing symbol and the image would jump to 0.
function(q64_add_efi_image target output)
  cmake_parse_arguments(PARSE_ARGV 2 IMG "" "" "OBJECTS")
  set(objects)
  foreach(lib ${IMG_OBJECTS})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(so ${CMAKE_CURRENT_BINARY_DIR}/${target}.so)
  set(efi ${CMAKE_BINARY_DIR}/${output})
  add_custom_command(
    OUTPUT ${efi}
    COMMAND ${Q64_EFI_LD} -nostdlib -znocombreloc -shared -Bsymbolic --no-undefined
            -T ${Q64_GNU_EFI_LIB_DIR}/elf_x86_64_efi.lds
            ${Q64_GNU_EFI_LIB_DIR}/crt0-efi-x86_64.o ${objects}
            -L${Q64_GNU_EFI_LIB_DIR} -lgnuefi ${Q64_EFI_LIBCRYPTO}
            -o ${so}
    COMMAND ${Q64_EFI_OBJCOPY} -j .text -j .sdata -j .data -j .dynamic -j .dynsym
            -j .rel -j .rela -j .rel.* -j .rela.* -j .reloc
            --target efi-app-x86_64 --subsystem=10 --strip-all ${so} ${efi}
    COMMAND ${Python3_EXECUTABLE} ${Q64_EFI_CMAKE_DIR}/mark_image.py ${efi}
    COMMAND ${CMAKE_COMMAND} -DSHARED_OBJECT=${so} -DIMAGE=${efi} -DLIMIT=524288
            -DREADELF=${Q64_EFI_READELF} -P ${Q64_EFI_CMAKE_DIR}/CheckImage.cmake
    DEPENDS ${IMG_OBJECTS} ${objects} ${Q64_EFI_CMAKE_DIR}/mark_image.py
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Linking UEFI image ${output}")
  add_custom_target(${target} ALL DEPENDS ${efi})
  set_target_properties(${target} PROPERTIES Q64_EFI_IMAGE ${efi})
endfunction()

set(Q64_EFI_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
