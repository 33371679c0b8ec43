# The Debian package of kelto: `cpack -G DEB` in a build directory. It holds
# what `cmake --install` installs, the executable stripped, the manual page,
# the changelog and the copyright file, under /usr.

set(CPACK_PACKAGE_NAME "kelto")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "kelto developers")
set(CPACK_PACKAGE_CONTACT "kelto developers <dev@kelto.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the entries of a directory tree that bear the same name")
set(CPACK_PACKAGE_DESCRIPTION
    "kelto looks for files and directories that are named alike in different
places of one directory tree: copies scattered over a disk, a README in every
folder, two Main.c in two projects. Started at the top of the tree, it makes
one pass for each initial letter and digit, has the command interpreter list
the paths of that pass, sorts them by name, and writes the full path of every
entry whose name occurs more than once into the file KELTO.LST. Names are
compared exactly, byte for byte; contents, sizes and dates are not looked at.")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The dependencies come from the libraries the executable links against
# (dpkg-shlibdeps); the architecture is the one `dpkg --print-architecture`
# gives, CPack's default.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
