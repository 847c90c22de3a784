# Installation under the GNU install folders, and the Debian package
# (cpack -G DEB in the build folder):
#   bin/quorlin64
#   share/quorlin64/QUORLIN64.efi, share/quorlin64/report.schema.json
#   share/doc/quorlin64/ (README.md, docs/*.md, copyright)
#   share/man/man1/quorlin64.1.gz, share/bash-completion/completions/quorlin64
#   lib/systemd/system/quorlin64.service and .timer (not enabled)
#   etc/default/quorlin64 (/etc/default/quorlin64 for the prefix /usr)
# The manual page and the completion are made at build time from the
# options table by q64_option_docs, so they cannot drift from --help.
include(GNUInstallDirs)

add_executable(q64_option_docs ${PROJECT_SOURCE_DIR}/host/OptionsDocsMain.cpp)
target_link_libraries(q64_option_docs PRIVATE q64_host)

# The page's date: the commit's (the checkout alone decides it), else the
# configure time, which honours SOURCE_DATE_EPOCH.
set(Q64_MAN_DATE "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE Q64_MAN_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT Q64_MAN_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
  string(TIMESTAMP Q64_MAN_DATE "%Y-%m-%d" UTC)
endif()

set(Q64_GENERATED_DOCS ${CMAKE_BINARY_DIR}/generated/docs)
find_program(Q64_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${Q64_GENERATED_DOCS}/quorlin64.1 ${Q64_GENERATED_DOCS}/quorlin64.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${Q64_GENERATED_DOCS}
  COMMAND q64_option_docs man ${Q64_MAN_DATE} ${Q64_GENERATED_DOCS}/quorlin64.1
  # -n: no name or time in the gzip header, so the bytes depend on the text only.
  COMMAND ${Q64_GZIP} -9nc ${Q64_GENERATED_DOCS}/quorlin64.1 > ${Q64_GENERATED_DOCS}/quorlin64.1.gz
  DEPENDS q64_option_docs
  COMMENT "Making the manual page from the options table")
add_custom_command(
  OUTPUT ${Q64_GENERATED_DOCS}/quorlin64.bash-completion
  COMMAND ${CMAKE_COMMAND} -E make_directory ${Q64_GENERATED_DOCS}
  COMMAND q64_option_docs completion ${Q64_GENERATED_DOCS}/quorlin64.bash-completion
  DEPENDS q64_option_docs
  COMMENT "Making the bash completion from the options table")
# Who the package names as its maintainer (a distributor sets its own).
set(Q64_PACKAGE_MAINTAINER "The QUORLIN64 developers <quorlin64@example.org>"
    CACHE STRING "The Debian package's maintainer: name <address>")
# The package's changelog, compressed the way Debian asks.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${Q64_GENERATED_DOCS}/changelog @ONLY)
add_custom_command(
  OUTPUT ${Q64_GENERATED_DOCS}/changelog.gz
  COMMAND ${Q64_GZIP} -9nc ${Q64_GENERATED_DOCS}/changelog > ${Q64_GENERATED_DOCS}/changelog.gz
  DEPENDS ${Q64_GENERATED_DOCS}/changelog)
add_custom_target(q64_generated_docs ALL DEPENDS
  ${Q64_GENERATED_DOCS}/quorlin64.1.gz ${Q64_GENERATED_DOCS}/quorlin64.bash-completion
  ${Q64_GENERATED_DOCS}/changelog.gz)

install(TARGETS quorlin64 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/QUORLIN64.efi ${PROJECT_SOURCE_DIR}/docs/report.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorlin64)
file(GLOB Q64_DOC_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${Q64_DOC_FILES}
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${Q64_GENERATED_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${Q64_GENERATED_DOCS}/quorlin64.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorlin64)
install(FILES ${Q64_GENERATED_DOCS}/quorlin64.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorlin64)

# The units name the installed program and settings file, so they are made
# when the files are installed, for the prefix of that install (cpack's is
# /usr). With the prefix /usr the settings file goes to /etc, as the GNU
# install folders have it.
install(CODE "
  set(q64_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(q64_prefix STREQUAL \"/usr\")
    set(Q64_SYSCONFDIR /etc)
  else()
    set(Q64_SYSCONFDIR \"\${q64_prefix}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  set(Q64_BINDIR \"\${q64_prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(q64_units \"${CMAKE_BINARY_DIR}/generated/units\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/quorlin64.service.in\"
                 \"\${q64_units}/quorlin64.service\" @ONLY)
  file(INSTALL \"\${q64_units}/quorlin64.service\" \"${PROJECT_SOURCE_DIR}/packaging/quorlin64.timer\"
       DESTINATION \"\${q64_prefix}/lib/systemd/system\")
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/quorlin64.default\"
       DESTINATION \"\${Q64_SYSCONFDIR}/default\" RENAME quorlin64)
")

# The Debian package: the same install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlin64)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QUORLIN64 developers")
set(CPACK_PACKAGE_CONTACT "${Q64_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QEL platform readiness diagnostic")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QUORLIN64 tells whether a machine's firmware has prepared it for QEL, a\n"
    "hardware measured-launch technology: on a simulated platform, from a\n"
    "capture made on the machine, or live from Linux, with JSON, JUnit and\n"
    "Prometheus metrics outputs. The package holds the UEFI Shell application\n"
    "and a daily systemd check of this machine (not enabled).")
# The install runs with the prefix /usr into a staging root (DESTDIR), so
# that the units name /usr/bin/quorlin64 and the settings go to /etc.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
include(CPack)
