# Checks a linked UEFI image and prints its size against its budget.
#
# gnu-efi's crt0 applies only R_X86_64_RELATIVE relocations when it
# relocates the image; any other dynamic relocation would be left undone and
# the image would read wrong addresses at run time, so it fails the build.
execute_process(COMMAND ${READELF} -rW ${SHARED_OBJECT} OUTPUT_VARIABLE relocs
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${SHARED_OBJECT}")
endif()
string(REGEX MATCHALL "R_X86_64_[A-Z0-9_]+" types "${relocs}")
list(REMOVE_DUPLICATES types)
list(REMOVE_ITEM types R_X86_64_RELATIVE R_X86_64_NONE)
if(types)
  string(REGEX MATCHALL "[^\n]*(${types})[^\n]*" lines "${relocs}")
  list(JOIN lines "\n" lines)
  message(FATAL_ERROR "${SHARED_OBJECT}: relocations the image loader cannot apply:\n${lines}")
endif()

file(SIZE ${IMAGE} size)
math(EXPR kib "(${size} + 1023) / 1024")
math(EXPR limit_kib "${LIMIT} / 1024")
get_filename_component(name ${IMAGE} NAME)
if(size GREATER LIMIT)
  message(WARNING "${name}: ${size} bytes (${kib} KiB), over the ${limit_kib} KiB budget")
else()
  message(STATUS "${name}: ${size} bytes (${kib} KiB of ${limit_kib} KiB)")
endif()
