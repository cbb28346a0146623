# Manual pages for the four installed programs, made at build time by
# help2man from each one's --help and --version, with the hand-written
# sections of man/<program>.h2m (exit status, files, see also). Without
# help2man the build goes on without them (scripts/deps installs it).
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(STATUS "help2man not found: building no manual pages")
  return()
endif()

set(man_dir ${CMAKE_BINARY_DIR}/man)
# kestrova-ab is a script that takes its version from the kestrova beside it,
# as it does once installed.
set(ab_dir ${man_dir}/ab)
add_custom_command(
  OUTPUT ${ab_dir}/kestrova-ab
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ab_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/scripts/ab ${ab_dir}/kestrova-ab
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:kestrova> ${ab_dir}/kestrova
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/ab kestrova
  VERBATIM)

set(man_pages)
# man_page(PROGRAM EXECUTABLE DEPENDENCY SUMMARY)
function(man_page program executable dependency summary)
  set(page ${man_dir}/${program}.1)
  set(include ${CMAKE_SOURCE_DIR}/man/${program}.h2m)
  # Each page makes the folder itself: no other rule is ordered before it.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section 1 --name ${summary} --include ${include} --output ${page} ${executable}
    COMMAND sed -i -f ${CMAKE_SOURCE_DIR}/cmake/split_option_lines.sed ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${dependency} ${include} ${CMAKE_SOURCE_DIR}/cmake/split_option_lines.sed
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

man_page(kestrova $<TARGET_FILE:kestrova> kestrova "memory and latency benchmark of a graph-memory node")
man_page(kestrova-report $<TARGET_FILE:kestrova-report> kestrova-report
         "summaries, regression verdicts and reports from kestrova results files")
man_page(kestrova-ab ${ab_dir}/kestrova-ab ${ab_dir}/kestrova-ab "A/B comparison of two builds of a memory node")
man_page(kestrova-refnode $<TARGET_FILE:refnode> refnode "reference memory node for kestrova")

add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
