# The Debian packages, `cpack -G DEB` in the build tree: lmup (the program, its
# resources, udev rule, desktop entry, icons, metainfo, manual page and shell
# completion) and lmup-sim (the simulator and its manual page). Both install what
# `cmake --install` does, under /usr; run-time dependencies are read from the
# programs' libraries (dpkg-shlibdeps). Included before the targets, so that the
# hardening flags reach every object the programs are linked from.

# Debian's hardening: lintian looks for fortified calls and BIND_NOW in the
# programs. _FORTIFY_SOURCE needs optimisation, so a Debug build goes without it;
# a sanitized build has no use for any of it.
option(LMUP_HARDEN "Build with Debian's hardening flags (fortify, stack protector, relro, now)" ON)
if(LMUP_HARDEN AND NOT LMUP_SANITIZE)
  add_compile_options(-fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Two builds of one commit in two folders give the same packages: the folders'
# names are kept out of the objects (debug information, __FILE__, and with them
# the build IDs that strip leaves). The build folder is mapped after the source
# folder, so that its mapping wins for a build folder inside the source tree.
# CPack takes the packages' dates from SOURCE_DATE_EPOCH (cmake/PackageDate.cmake).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# Whatever is installed without naming its package goes into lmup.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME lmup)

# The Maintainer field names whoever builds and signs the package; set it to
# yourself ("Name <address>"). The default says plainly that nobody has.
set(LMUP_PACKAGE_MAINTAINER "lmup developers <dev@lmup.invalid>" CACHE STRING
  "Maintainer field of the Debian packages: the person who builds and signs them")
# Counts the packagings of one upstream version; changelog.Debian's top entry has to match.
set(LMUP_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages (the -N of the version)")

set(lmup_linux ${CMAKE_SOURCE_DIR}/resources/linux)
set(lmup_pkg_out ${CMAKE_BINARY_DIR}/package-files)

# Manual pages and the Debian changelog are installed compressed, without a
# time stamp, so that two builds of one tree give the same files.
set(lmup_pkg_files)
function(lmup_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lmup_pkg_out}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(lmup_pkg_files ${lmup_pkg_files} ${output} PARENT_SCOPE)
endfunction()
lmup_gzip(${lmup_linux}/lmup.1 ${lmup_pkg_out}/lmup.1.gz)
lmup_gzip(${lmup_linux}/lmup-sim.1 ${lmup_pkg_out}/lmup-sim.1.gz)
lmup_gzip(${lmup_linux}/changelog ${lmup_pkg_out}/changelog.Debian.gz)
add_custom_target(lmup_package_files ALL DEPENDS ${lmup_pkg_files})

install(FILES ${lmup_pkg_out}/lmup.1.gz DESTINATION share/man/man1 COMPONENT lmup)
install(FILES ${lmup_pkg_out}/lmup-sim.1.gz DESTINATION share/man/man1 COMPONENT sim)
foreach(component lmup sim)
  set(package lmup)
  if(component STREQUAL sim)
    set(package lmup-sim)
  endif()
  install(FILES ${lmup_linux}/copyright ${lmup_pkg_out}/changelog.Debian.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
  # Each override in it says why on the line above.
  install(FILES ${lmup_linux}/${package}.lintian-overrides
    DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME lmup)
set(CPACK_PACKAGE_VENDOR "lmup")
set(CPACK_PACKAGE_CONTACT "${LMUP_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lmup sim)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LMUP_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageDate.cmake)
set(CPACK_LMUP_SOURCE_DIR ${CMAKE_SOURCE_DIR})

# The first line of each description is its summary.
set(CPACK_DEBIAN_LMUP_PACKAGE_NAME lmup)
set(CPACK_DEBIAN_LMUP_PACKAGE_RECOMMENDS udev)
set(CPACK_DEBIAN_LMUP_PACKAGE_CONTROL_EXTRA ${lmup_linux}/postinst ${lmup_linux}/postrm)
# The descriptions are files of their own, read as they stand (CPack does not
# keep quotes or semicolons in them whole), and the package test compares the
# control fields with them.
file(READ ${lmup_linux}/lmup.description lmup_description)
string(STRIP "${lmup_description}" lmup_description)
set(CPACK_DEBIAN_LMUP_DESCRIPTION "${lmup_description}")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME lmup-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DEPENDS lmup)  # its interface file and string tables
file(READ ${lmup_linux}/lmup-sim.description sim_description)
string(STRIP "${sim_description}" sim_description)
set(CPACK_DEBIAN_SIM_DESCRIPTION "${sim_description}")
include(CPack)
