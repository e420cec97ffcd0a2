# ansible-test sanity on a copy of the collection (it writes its results
# beside the collection) outside any git work tree, where it would take only
# the files git knows, with the tests that run offline: the others install
# their tools with pip from the network first.
string(RANDOM LENGTH 8 tag)
set(WORK /tmp/lmup-ansible-sanity-${tag})
set(copy ${WORK}/ansible_collections/lmup/printers)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/ansible_collections/lmup)
file(COPY ${COLLECTION}/ DESTINATION ${copy} PATTERN __pycache__ EXCLUDE)
set(args)
foreach(test action-plugin-docs compile empty-init future-import-boilerplate line-endings
    metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues
    no-get-exception no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals
    replace-urlopen shebang shellcheck symlinks use-argspec-type-path use-compat-six)
  list(APPEND args --test ${test})
endforeach()
execute_process(COMMAND ${ANSIBLE_TEST} sanity --local --python 3.11 --color no ${args}
  WORKING_DIRECTORY ${copy} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
if(NOT status EQUAL 0 OR err MATCHES "ERROR|All targets skipped")
  message(FATAL_ERROR "ansible-test sanity: exit status ${status}\n${out}\n${err}")
endif()
