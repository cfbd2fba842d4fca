# The Debian package, built by CPack from the install rules above
# (scripts/package.sh builds it). Its dependencies come from dpkg-shlibdeps:
# the Oracle client is loaded at run time and so is none of them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvask)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Stripped as Debian's own tools strip, once the install is staged.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/strip.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "booking export of a time-attendance installation")
set(CPACK_PACKAGE_DESCRIPTION
"Morvask is an unattended batch program. One run takes every booking that the
installation's database has not yet handed over, appends it as one line to the
export file BEWDATA.dat, marks its row as transferred, purges rows transferred
more than three months ago and commits once. It writes a protocol log and ends
with an exit code for the scheduler, 1 for a complete run.
.
The package holds one executable per database system (Morvask_SQLITE,
Morvask_PG, Morvask_ORA; the Oracle client is loaded at run time), the settings
tool velunaris-ini, the booking generator bewgen, manual pages, and an example
systemd service and timer and crontab, none of them enabled.
.
Each executable has an installation check (MorvaskCheck_SQLITE,
MorvaskCheck_PG, MorvaskCheck_ORA) that takes a run's arguments in the run
folder and changes nothing: run it as the program's user before enabling the
timer.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVASK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
