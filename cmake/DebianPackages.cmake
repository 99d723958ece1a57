# The Debian packages, one for each install component (Install.cmake), made
# in the build folder by `cpack -G DEB`:
#
#   velantor-ndi-tracking         runtime: tracking without a display
#   velantor-ndi-tracking-gui     gui: needs the runtime package of its version
#   libvelantor-ndi-protocol-dev  development
#
# Their dependencies on Debian's packages come from dpkg-shlibdeps, which reads
# the package database of the system that builds them: build them on the
# Debian release they are for. packaging/ holds the copyright file, the
# changelog and the lintian overrides that every package carries.
#
# Included once, after Install.cmake.

# ---- copyright and changelog in each package's documentation folder, and
# lintian's overrides ----
set(ndi_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ndi_changelog})
# The latest entry names the packages' version: the project's version and the
# Debian revision. A project version without an entry of its own would ship
# under the history of another.
file(STRINGS ${ndi_changelog} ndi_changelog_top LIMIT_COUNT 1)
if(NOT ndi_changelog_top MATCHES "^${NDI_PACKAGE_runtime} \\(([^ ()-]+)-([A-Za-z0-9.+~]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is no entry for "
    "${NDI_PACKAGE_runtime} (VERSION-REVISION): ${ndi_changelog_top}")
endif()
set(ndi_changelog_version ${CMAKE_MATCH_1})
set(NDI_PACKAGE_REVISION ${CMAKE_MATCH_2})
if(NOT ndi_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the latest entry is for ${ndi_changelog_version}, "
    "the project is at ${PROJECT_VERSION}: add an entry for it")
endif()

# Compressed as Debian's tools do: -n keeps the name and time out of the file,
# so that the same changelog always gives the same bytes.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND ${NDI_GZIP} -9n -c ${ndi_changelog}
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  RESULT_VARIABLE ndi_gzip_result)
if(NOT ndi_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip -9n packaging/changelog: ${ndi_gzip_result}")
endif()

foreach(component IN LISTS NDI_INSTALL_COMPONENTS)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NDI_PACKAGE_${component}}
    COMPONENT ${component})
  # What lintian reports that does not apply to these packages, and why.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${NDI_PACKAGE_${component}}
    COMPONENT ${component})
endforeach()

# ---- cpack ----
set(NDI_PACKAGE_MAINTAINER "Velantor NDI tracking maintainers <ndi-tracking@velantor.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NDI_PACKAGE_runtime})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velantor")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian packages ship programs stripped; debug information stays in the build.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Only these: a file installed without a component would otherwise be left
# out of every package without a word.
set(CPACK_COMPONENTS_ALL ${NDI_INSTALL_COMPONENTS})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_GUI_DEPENDS runtime)
foreach(component IN LISTS NDI_INSTALL_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${NDI_PACKAGE_${component}})
endforeach()

set(CPACK_DEBIAN_PACKAGE_RELEASE ${NDI_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NDI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${NDI_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

# dpkg-shlibdeps reads the installed system's package database: no network.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GUI package's programs load the host stand-in's library from the
# runtime package: dpkg-shlibdeps runs in the GUI package's staging folder,
# and finds it in the runtime one beside it. (The dependency on the runtime
# package is the component dependency above.)
string(REGEX REPLACE "^/" "" ndi_packaged_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../runtime/${ndi_packaged_prefix}/${NDI_INSTALL_PRIVATE_DIR})
# Only the public library gets a shlibs entry: the private folder's libraries
# are no interface for other packages (and cpack would list every library of
# every package). The soname changes with every interface change, so any
# later build of the same soname serves programs built against this one. The
# dynamic linker's cache learns of the library through dpkg's trigger.
set(ndi_control ${CMAKE_BINARY_DIR}/packaging/development)
file(MAKE_DIRECTORY ${ndi_control})
file(WRITE ${ndi_control}/shlibs
  "libndi_protocol ${NDI_SOVERSION} ${NDI_PACKAGE_development} (>= ${PROJECT_VERSION})\n")
file(WRITE ${ndi_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONTROL_EXTRA ${ndi_control}/shlibs ${ndi_control}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack's own ldconfig scripts would do nothing that is not done already.
find_program(NDI_DPKG_DEB dpkg-deb REQUIRED)
set(CPACK_NDI_DPKG_DEB ${NDI_DPKG_DEB})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDropLdconfigScripts.cmake)

# Each description's first line is the synopsis; cpack indents the rest.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "NDI tracking for the Velantor host, without a display
Streams real-time poses from NDI Polaris and Aurora measurement systems into
the Velantor host. Carries the plugin library, ndi-track (tracking from the
command line, an OpenIGTLink server and a frame recorder), ndi-sim (a
measurement-system simulator) and ndi-make-tool-image. Needs no display and
no GUI library.")
set(CPACK_DEBIAN_GUI_DESCRIPTION
  "NDI tracking for the Velantor host, desktop panels and workbench
The plugin's control panels, which the plugin loads when a host first asks
for one, and ndi-workbench, a desktop window that shows each stream's panel
beside a live view of its frames.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "NDI measurement-system protocol library, development files
The host side of the NDI measurement systems' command protocol over serial
lines and TCP, with C linkage: the static and the shared library, the
headers, a CMake package, a pkg-config file and a C example.")

include(CPack)
