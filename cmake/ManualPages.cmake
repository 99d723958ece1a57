# Manual pages of the programs in bin/, made by help2man from each program's
# own --help, so that they never disagree with it; installed compressed as
# Debian's tools do (gzip -9n: the same page always gives the same bytes).
#
#   ndi_manual_page(PROGRAM COMPONENT "what it does, for the NAME line")
#
# Builds with sanitizers or fuzzing instrumentation run no program of theirs
# at build time and install no pages (they are never packaged); builds
# without the programs have none to describe.
#
# Included by Install.cmake.
if(NDI_SANITIZE OR NDI_FUZZ OR NOT NDI_BUILD_TOOLS)
  function(ndi_manual_page)
  endfunction()
  return()
endif()

find_program(NDI_HELP2MAN help2man REQUIRED)
add_custom_target(ndi_manual_pages ALL)

function(ndi_manual_page program component name)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  # Run by name from the program's folder, so that the usage line names the
  # program and not the build tree; Qt programs need no display for --help.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
      QT_QPA_PLATFORM=offscreen
      ${NDI_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${name}
      --output=${page} ${program}
    COMMAND ${NDI_GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  add_custom_target(ndi_manual_page_${program} DEPENDS ${page}.gz)
  add_dependencies(ndi_manual_pages ndi_manual_page_${program})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
