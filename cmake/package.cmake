# The Debian package: kestrova_<version>_amd64.deb with the programs, the A/B
# script, their manual pages, the README and docs/, a changelog and the
# copyright notice. Library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kestrova developers <kestrova-developers@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "memory and latency benchmark harness for a graph-memory node")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kestrova launches a memory node, gives it a stand-in language model and a
local embedder, ingests synthetic episodes, waits for enrichment, runs
searches and restarts the node, measuring memory and time throughout.
kestrova-report turns sets of runs into noise-aware verdicts, and
kestrova-ab compares two node builds.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ps reads the node's memory; it is run, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
# kestrova --instructions runs the node under valgrind; --heap loads heaptrack's library into it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "valgrind, heaptrack, libheaptrack")
# The reference node keeps its symbols, so that --instructions and --heap
# name its functions when it runs from the package; the programs nobody
# profiles are stripped. (CPack strips all or nothing.)
install(CODE "
  foreach(program ${CMAKE_INSTALL_BINDIR}/kestrova ${CMAKE_INSTALL_BINDIR}/kestrova-report
          lib/kestrova/libkestrova-heaptrack-follow.so)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrova)

# A native package's changelog and copyright notice, as Debian asks.
set(package_doc ${CMAKE_BINARY_DIR}/package-doc)
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${package_doc}/changelog
     "kestrova (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Built from the kestrova source tree.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${package_date}\n")
execute_process(COMMAND gzip -9nf ${package_doc}/changelog)
install(FILES ${package_doc}/changelog.gz cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
