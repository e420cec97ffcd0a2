# Two builds of the collection, from copies whose files carry other times,
# give the same bytes.
string(RANDOM LENGTH 8 tag)
set(work /tmp/lmup-collection-twice-${tag})
foreach(n 1 2)
  file(MAKE_DIRECTORY ${work}/${n})
  file(COPY ${COLLECTION}/ DESTINATION ${work}/${n}/printers PATTERN __pycache__ EXCLUDE)
endforeach()
execute_process(COMMAND find ${work}/2/printers -exec touch -d "2001-02-03 04:05:06" {} +)
foreach(n 1 2)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGALAXY=${GALAXY} -DCOLLECTION=${work}/${n}/printers
    -DSOURCE=${SOURCE} -DOUTPUT=${work}/${n}/lmup-printers-${VERSION}.tar.gz -P ${SCRIPT}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "build ${n} of the collection failed")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${work}/1/lmup-printers-${VERSION}.tar.gz
  ${work}/2/lmup-printers-${VERSION}.tar.gz RESULT_VARIABLE differ)
file(REMOVE_RECURSE ${work})
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "two builds of the collection differ")
endif()
