# What `cmake --install` puts under the prefix, by component; `cpack -G DEB`
# makes a Debian package of each (DebianPackages.cmake):
#
# runtime: velantor-ndi-tracking, tracking without a display
#   bin/                 ndi-sim, ndi-make-tool-image, and a link to ndi-track
#   share/man/man1/      their manual pages
#   lib/velantor-ndi/    ndi-track with the plugin library beside it (it loads
#                        the plugin from its own folder), the host stand-in's
#                        shared libraries they need, and the simulator's break
#                        notifier
# gui: velantor-ndi-tracking-gui, the desktop parts
#   bin/                 a link to ndi-workbench
#   share/man/man1/      its manual page
#   lib/velantor-ndi/    ndi-workbench, the panels module (which the plugin
#                        loads from its own folder when a panel is first
#                        asked for) and the host stand-in's Widgets library
# development: libvelantor-ndi-protocol-dev, the protocol library for other
# programs
#   lib/                 libndi_protocol.a, libndi_protocol.so.<version> and
#                        its links (the soname, and libndi_protocol.so)
#   include/ndi/         the protocol library's headers
#   lib/cmake/VelantorNDIProtocol/, lib/pkgconfig/velantor-ndi-protocol.pc
#   share/doc/libvelantor-ndi-protocol-dev/examples/  the C example's source
#
# and each package's share/doc/<package>/copyright and changelog.Debian.gz,
# and share/lintian/overrides/<package>.
#
# The host stand-in's libraries stay in the private folder: on a workstation
# the real host framework owns the public library names. Nothing installed
# loads libndi_protocol.so (ndi-track and the plugin carry the protocol code),
# so it goes with the files that programs are built against.
#
# Included once, at the end of the top-level CMakeLists, when every target
# it names exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NDI_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/velantor-ndi)
set(NDI_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelantorNDIProtocol)
set(NDI_INSTALL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Each component's package name, which its documentation folder carries.
set(NDI_PACKAGE_runtime velantor-ndi-tracking)
set(NDI_PACKAGE_gui velantor-ndi-tracking-gui)
set(NDI_PACKAGE_development libvelantor-ndi-protocol-dev)
set(NDI_INSTALL_COMPONENTS runtime gui development)

# Compresses the manual pages and the packages' changelog.
find_program(NDI_GZIP gzip REQUIRED)
include(ManualPages)

# A build without the programs installs the plugin, its panels and the
# protocol library.
if(NDI_BUILD_TOOLS)
  set(ndi_runtime_programs ndi-track)
  set(ndi_gui_programs ndi-workbench)
else()
  set(ndi_runtime_programs "")
  set(ndi_gui_programs "")
endif()

# The project's own shared libraries that the given targets link, directly or
# through other targets: the set an installed program needs beside it.
function(ndi_collect_shared_libraries out)
  set(queue ${ARGN})
  set(seen "")
  set(found "")
  while(queue)
    list(POP_FRONT queue item)
    # A static library's private dependencies reach its users as LINK_ONLY.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue "${aliased}")
      continue()
    endif()
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found "${item}")
    endif()
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links "${item}" ${property})
      if(links)
        list(APPEND queue ${links})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# ---- Programs ----
# Programs that need nothing of the project at run time.
if(NDI_BUILD_TOOLS)
  install(TARGETS ndi-sim ndi-make-tool-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT runtime)
endif()

# Programs that load the plugin from the folder they run from (their real
# path, links resolved) live beside it (ndi_runtime_programs and
# ndi_gui_programs), and bin/ holds links to them.

# The shared objects each component's programs and modules load. The GUI
# package depends on the runtime one, so a library that both sides need goes
# with the runtime package: the runtime package alone must track.
set(ndi_runtime_loaders ${ndi_runtime_programs} ndi_tracking_plugin)
set(ndi_gui_loaders ${ndi_gui_programs} ndi_tracking_panels)
ndi_collect_shared_libraries(ndi_runtime_libraries ${ndi_runtime_loaders})
ndi_collect_shared_libraries(ndi_gui_libraries ${ndi_gui_loaders})
list(REMOVE_ITEM ndi_runtime_libraries ndi_protocol_shared)
list(REMOVE_ITEM ndi_gui_libraries ndi_protocol_shared ${ndi_runtime_libraries})

# A relative RPATH, so that the installed tree works wherever the prefix is
# (a temporary directory, /usr/local, a package's /usr, a scratch root).
set_target_properties(${ndi_runtime_loaders} ${ndi_gui_loaders} ${ndi_runtime_libraries}
  ${ndi_gui_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

file(RELATIVE_PATH ndi_bin_to_private /${CMAKE_INSTALL_BINDIR} /${NDI_INSTALL_PRIVATE_DIR})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
foreach(component IN ITEMS runtime gui)
  if(NOT ndi_${component}_programs)
    continue()
  endif()
  install(TARGETS ${ndi_${component}_programs} RUNTIME DESTINATION ${NDI_INSTALL_PRIVATE_DIR}
    COMPONENT ${component})
  foreach(program IN LISTS ndi_${component}_programs)
    file(CREATE_LINK ${ndi_bin_to_private}/${program}
      ${CMAKE_BINARY_DIR}/install-links/${program} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install-links/${program} DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT ${component})
  endforeach()
endforeach()

install(TARGETS ndi_tracking_plugin ${ndi_runtime_libraries}
  LIBRARY DESTINATION ${NDI_INSTALL_PRIVATE_DIR} COMPONENT runtime NAMELINK_SKIP)
# The panels, which the plugin loads from its own folder when a host first
# asks for one.
install(TARGETS ndi_tracking_panels
  LIBRARY DESTINATION ${NDI_INSTALL_PRIVATE_DIR} COMPONENT gui)
if(ndi_gui_libraries)
  install(TARGETS ${ndi_gui_libraries}
    LIBRARY DESTINATION ${NDI_INSTALL_PRIVATE_DIR} COMPONENT gui NAMELINK_SKIP)
endif()

if(NDI_BUILD_TOOLS)
  ndi_manual_page(ndi-sim runtime "simulates an NDI measurement system on a pseudo-terminal or TCP")
  ndi_manual_page(ndi-make-tool-image runtime "writes tool-definition images for NDI optical systems")
  ndi_manual_page(ndi-track runtime "tracks an NDI measurement system from the command line")
  ndi_manual_page(ndi-workbench gui "desktop window for the NDI tracking streams and their panels")

  # ndi-sim names this library for its users to preload (LD_PRELOAD) so that
  # the breaks their programs send reach a device on a pseudo-terminal.
  install(TARGETS ndisim_break_notifier_preload LIBRARY DESTINATION ${NDI_INSTALL_PRIVATE_DIR}
    COMPONENT runtime)
endif()

# ---- The protocol library for other programs ----
install(TARGETS ndi_protocol ndi_protocol_shared
  EXPORT VelantorNDIProtocolTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/protocol/include/ndi
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")

install(EXPORT VelantorNDIProtocolTargets
  NAMESPACE VelantorNDIProtocol::
  DESTINATION ${NDI_INSTALL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelantorNDIProtocolConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install-config/VelantorNDIProtocolConfig.cmake
  INSTALL_DESTINATION ${NDI_INSTALL_CMAKE_DIR})
# Before 1.0 a minor version may change the interface: only the same
# major.minor is taken as compatible.
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/install-config/VelantorNDIProtocolConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/install-config/VelantorNDIProtocolConfig.cmake
  ${CMAKE_BINARY_DIR}/install-config/VelantorNDIProtocolConfigVersion.cmake
  DESTINATION ${NDI_INSTALL_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so that one file serves
# every prefix the tree is installed or unpacked under.
file(RELATIVE_PATH ndi_pkgconfig_to_prefix /prefix/${NDI_INSTALL_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" ndi_pkgconfig_to_prefix "${ndi_pkgconfig_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velantor-ndi-protocol.pc.in
  ${CMAKE_BINARY_DIR}/install-config/velantor-ndi-protocol.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install-config/velantor-ndi-protocol.pc
  DESTINATION ${NDI_INSTALL_PKGCONFIG_DIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/examples/track_tool.c
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NDI_PACKAGE_development}/examples COMPONENT development)
