# SQLite compiled into the executables from an amalgamation (scripts/windows.sh
# builds it from Debian's source package sqlite3 3.40.1-2+deb12u2). It stands
# in for the system library under the same target name.
#   SQLITE_THREADSAFE=1         the default: the run's helper threads may touch it
#   SQLITE_OMIT_LOAD_EXTENSION  the program loads no extensions
# Every other option stays at SQLite's default.
add_library(morvask_sqlite3 STATIC ${MORVASK_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(morvask_sqlite3 SYSTEM PUBLIC ${MORVASK_SQLITE_AMALGAMATION})
target_compile_definitions(morvask_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
# Not this project's code: its warnings are SQLite's to fix.
target_compile_options(morvask_sqlite3 PRIVATE -w)
add_library(PkgConfig::SQLITE3 ALIAS morvask_sqlite3)
