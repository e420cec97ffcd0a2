# Read by cpack before it builds the packages: their dates (the files' times in
# the archives, the archives' own) are SOURCE_DATE_EPOCH, so that two builds of
# one commit give the same bytes. A date set by whoever builds stands; else the
# time of the last commit, or outside a git checkout the date of the top entry
# of the Debian changelog.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_LMUP_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE lmup_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE lmup_git)
  if(NOT lmup_git EQUAL 0 OR NOT lmup_epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_LMUP_SOURCE_DIR}/resources/linux/changelog" -S Timestamp
      OUTPUT_VARIABLE lmup_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(lmup_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${lmup_epoch}")
  else()
    message(WARNING "No date for the packages (neither git nor dpkg-parsechangelog gave one): "
      "they carry the time they were built and will not be reproducible")
  endif()
endif()
