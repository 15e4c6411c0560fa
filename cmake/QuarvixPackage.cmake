# The Debian package of the desktop program (`scripts/package` runs CPack):
# the program, its desktop entry and icon (installed in app/shell/), the
# manual page, and the copyright file and changelog Debian asks for.
#
# The version is the program's own: the one constant `quarvix --version`
# prints (app/startup.h), read here so that it is never written twice.

file(STRINGS ${CMAKE_SOURCE_DIR}/app/startup.h version_lines
     REGEX "^inline constexpr std::string_view VERSION = \"[^\"]*\";$")
list(LENGTH version_lines version_count)
if(NOT version_count EQUAL 1)
  message(FATAL_ERROR "app/startup.h: expected one line `inline constexpr std::string_view VERSION = \"X.Y.Z\";`")
endif()
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" QUARVIX_VERSION "${version_lines}")
if(NOT QUARVIX_VERSION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "app/startup.h: \"${QUARVIX_VERSION}\" is not a Debian version")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/startup.h)

set(QUARVIX_PACKAGE_MAINTAINER "Quarvix maintainers <maintainers@users.noreply.c-seed-e13ded65.example>"
    CACHE STRING "The Maintainer field of the Debian package")

include(GNUInstallDirs)

# Dates in the changelog and the manual page come from SOURCE_DATE_EPOCH when
# it is set (scripts/package sets it to the last commit's time), so the same
# sources give the same package.
string(TIMESTAMP QUARVIX_PACKAGE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP QUARVIX_PACKAGE_DATE "%Y-%m-%d" UTC)

# Compressed with gzip -n (no name or time stamp inside), as Debian wants its
# manual pages and changelogs.
set(package_docs ${CMAKE_BINARY_DIR}/package-docs)
configure_file(${CMAKE_SOURCE_DIR}/app/shell/quarvix.1.in ${package_docs}/quarvix.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${package_docs}/changelog @ONLY)
find_program(QUARVIX_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${package_docs}/quarvix.1.gz ${package_docs}/changelog.gz
  COMMAND ${QUARVIX_GZIP} -9nf -k ${package_docs}/quarvix.1 ${package_docs}/changelog
  DEPENDS ${package_docs}/quarvix.1 ${package_docs}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(quarvix_package_docs DEPENDS ${package_docs}/quarvix.1.gz ${package_docs}/changelog.gz)
# What `cmake --install` lays down is built with the program itself.
add_dependencies(quarvix quarvix_package_docs)

install(FILES ${package_docs}/quarvix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${package_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarvix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvix)
set(CPACK_PACKAGE_VERSION ${QUARVIX_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUARVIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARVIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quarvix_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files in Amazon S3 by name")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quarvix is a desktop program that lists every bucket and object an AWS
profile can see, indexes their names in its own embedded full-text engine
and answers wildcard searches as you type, with a link to each file's page
in the S3 console.")
# The libraries the program links, as dpkg-shlibdeps finds them; besides
# those, the certificate store: libcurl only recommends it, and without it
# no HTTPS connection to S3 can be verified. WebKit's web and network
# processes, which the program starts, come with libwebkit2gtk.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# The desktop database and the icon cache are refreshed by the dpkg triggers
# of desktop-file-utils and the icon themes: no maintainer scripts.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
