# Run by cpack once it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# set in DebianPackages.cmake), with CPACK_PACKAGE_FILES naming them.
#
# cpack gives every package with a shared object anywhere under /usr/lib a
# postinst and a postrm that only run ldconfig. The runtime and GUI packages
# keep theirs in a private folder that the linker's cache never reads, and the
# development package's public library reaches the cache through its ldconfig
# trigger: those scripts add nothing, so they are taken out again. A script
# that does anything more is left as it is.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CPACK_NDI_DPKG_DEB} --raw-extract ${deb} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script IN ITEMS postinst postrm)
    set(file ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${file})
      continue()
    endif()
    file(READ ${file} text)
    if(text MATCHES "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n*$")
      file(REMOVE ${file})
      set(changed TRUE)
    endif()
  endforeach()
  if(changed)
    # The files keep their modes; their owner in the package is root.
    execute_process(COMMAND ${CPACK_NDI_DPKG_DEB} --root-owner-group --build ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
