# Compresses the manual pages of DIR/man into DIR/man1 and DIR/changelog into
# DIR/changelog.gz the way Debian wants them: best compression, no name or time
# stamp in the header, so that the same pages give the same bytes.
file(REMOVE_RECURSE ${DIR}/man1)
file(MAKE_DIRECTORY ${DIR}/man1)
file(GLOB pages ${DIR}/man/*.1)
foreach(source IN LISTS pages ITEMS ${DIR}/changelog)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL "changelog")
    set(target ${DIR}/changelog.gz)
  else()
    set(target ${DIR}/man1/${name}.gz)
  endif()
  execute_process(COMMAND ${GZIP} -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}: ${status}")
  endif()
endforeach()
