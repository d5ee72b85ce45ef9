# Where `cmake --install` puts things (FHS through GNUInstallDirs). The
# device module and the setup library are private to Quillon: they go into
# a directory of their own under the library directory, and the programs
# find them there through a relative run path, so the installed tree can
# be moved as a whole (a throw-away root, a package's staging area).
include(GNUInstallDirs)
set(QUILLON_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillon)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${QUILLON_INSTALL_PRIVATE_LIBDIR}")
