# Installation and package of the Windows build: `cpack -G ZIP` in the build tree gives
# imgrebuild-VERSION-win64.zip, one folder holding the programs, the README, the licence, the
# manuals and the sample. The sample's job folder, examples/job, holds a copy of imgrebuild.exe of
# its own, so that a double click on it there runs the sample in a console window.
install(TARGETS imgrebuild imgcover imgjob dumpgen RUNTIME DESTINATION .)
install(TARGETS imgrebuild RUNTIME DESTINATION examples/job)
install(FILES README.md LICENSE DESTINATION .)
# The licences, the glyphs of the map's font among them.
install(FILES packaging/copyright DESTINATION .)
# The manuals, formatted on the build host, as HTML for a browser and as plain text.
install(FILES ${IMGREBUILD_MANUAL_FILES} DESTINATION doc)
install(FILES packaging/imgcover-dashboard.json DESTINATION doc)
install(FILES examples/picture.bmp examples/picture.png examples/rebuilt.png examples/coverage.png
              examples/expected-transcript.txt
        DESTINATION examples)
# The job as committed; an output.bin left by a run in the source tree is not part of it.
install(DIRECTORY examples/job DESTINATION examples PATTERN output.bin EXCLUDE)

set(CPACK_PACKAGE_NAME imgrebuild)
set(CPACK_PACKAGE_VENDOR "imgrebuild maintainers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
include(CPack)
