# Run by CPack on the staged files before it packs them: makes them what a Debian package holds.
# - the programs are stripped, their .comment and .note sections removed too;
# - the manual pages are compressed;
# - the changelog is added as changelog.gz, beside the copyright file;
# - the manuals as HTML and text are registered with doc-base (packaging/doc-base).
# Compressed with -n: no name or time in the header, so the same files give the same package.
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# Runs a command and stops the packaging when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

file(GLOB programs "${usr}/bin/*")
foreach(program IN LISTS programs)
  run("${CPACK_IMGREBUILD_STRIP}" --remove-section=.comment --remove-section=.note "${program}")
endforeach()

file(GLOB pages "${usr}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  run("${CPACK_IMGREBUILD_GZIP}" -9n "${page}")
endforeach()

run("${CPACK_IMGREBUILD_GZIP}" -9n -c "${CPACK_IMGREBUILD_CHANGELOG}"
    OUTPUT_FILE "${usr}/share/doc/${CPACK_PACKAGE_NAME}/changelog.gz")
file(CHMOD "${usr}/share/doc/${CPACK_PACKAGE_NAME}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(GLOB manuals "${usr}/share/doc/${CPACK_PACKAGE_NAME}/*.html")
if(manuals)
  file(MAKE_DIRECTORY "${usr}/share/doc-base")
  file(COPY_FILE "${CPACK_IMGREBUILD_DOC_BASE}" "${usr}/share/doc-base/${CPACK_PACKAGE_NAME}")
  file(CHMOD "${usr}/share/doc-base/${CPACK_PACKAGE_NAME}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
