# Writes OUT with the version of the tree at SOURCE_DIR: `git describe
# --always --dirty` in a git checkout, else FALLBACK (the package version).
# Rewrites OUT only when the version changed, so an unchanged tree builds
# nothing again.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --always --dirty
  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR version STREQUAL "")
  set(version "${FALLBACK}")
endif()
set(text "// Written by the build from the source tree's version.\n#include \"util/version.h\"\n\nstd::string_view kestrova::version() { return \"${version}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
