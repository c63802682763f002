# Run by CPack before it makes the packages of a build configured without help2man
# (CPACK_PRE_BUILD_SCRIPTS): the packages must hold every command's manual page.
message(FATAL_ERROR "The Debian packages need the commands' manual pages, which this build "
                    "made without: install help2man (scripts/install-dependencies.sh --full) "
                    "and configure the build again")
