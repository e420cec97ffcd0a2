# Builds the collection with ansible-galaxy and packs its files again as
# the build's packages are dated, so that two builds of one commit give the
# same bytes: every member dated SOURCE_DATE_EPOCH (as set, else the last
# commit's time, else the Debian changelog's top entry), owned by 0:0, in
# name order, compressed without a time stamp. ansible-galaxy checks what it
# installs against the digests in the collection's FILES.json, which stay.
# -DGALAXY=ansible-galaxy -DCOLLECTION=<folder with galaxy.yml> -DSOURCE=<source tree> -DOUTPUT=<tarball>
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND dpkg-parsechangelog -l "${SOURCE}/resources/linux/changelog" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No date for the collection: set SOURCE_DATE_EPOCH")
endif()

get_filename_component(name "${OUTPUT}" NAME)
set(work "${OUTPUT}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/built" "${work}/files")
execute_process(COMMAND ${GALAXY} collection build --force --output-path "${work}/built" "${COLLECTION}"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${work}/built/${name}")
  message(FATAL_ERROR "ansible-galaxy collection build ${COLLECTION} did not make ${name}")
endif()
execute_process(COMMAND tar -xzf "${work}/built/${name}" -C "${work}/files" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${work}/built/${name}")
endif()
# Members by their own names (MANIFEST.json, not ./MANIFEST.json), as
# ansible-galaxy looks them up.
file(GLOB members RELATIVE "${work}/files" "${work}/files/*")
list(SORT members)
execute_process(
  COMMAND tar --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner --format=gnu
    -C "${work}/files" -cf - ${members}
  COMMAND gzip -n -9
  OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot pack ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
