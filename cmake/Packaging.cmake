# Debian packages made by CPack (`cpack -G DEB` in a build directory):
#   abnormal-login           the plugin, login-history, login-replay, geoip-city-writer and
#                            geoip-city-refresh with their manual pages, the plugin's own
#                            page abnormal_login(7), the settings /etc/default/abnormal-login
#                            (a conffile) and the systemd units of the GeoIP refresh and the
#                            retention (component abnormal_login)
#   abnormal-login-standins  the stand-in appliance libraries (component standins), for a
#                            machine that is not the appliance; the appliance brings its own
#   abnormal-login-watch     login-watch, which feeds sshd's and smbd's logins from the
#                            systemd journal to the installed plugin, with its manual page
#                            login-watch(8), its service abnormal-login-watch.service, the
#                            service's generator and wrapper and the settings
#                            /etc/default/abnormal-login-watch (a conffile) (component
#                            abnormal_login_watch; made when the build has login-watch)
#   abnormal-login-dbgsym, abnormal-login-standins-dbgsym, abnormal-login-watch-dbgsym
#                            their debug symbols (.ddeb), when the build has any
# Installed under /usr: /usr/bin/login-history, /usr/bin/login-replay,
# /usr/bin/geoip-city-writer, /usr/bin/geoip-city-refresh,
# /usr/<libdir>/abnormal_login/abnormal_login.so, /usr/lib/abnormal_login/prune-history,
# /usr/lib/abnormal_login/read-settings (the one reader of both settings files),
# /usr/<libdir>/libkepa*.so, /usr/share/man/man1/*.1.gz, /usr/share/man/man7/abnormal_login.7.gz
# and, for each package, /usr/share/doc/<package>/ with the copyright file and the
# changelog; outside it /etc/default/abnormal-login and /lib/systemd/system/abnormal-login-*
# (installed relative to the prefix, as ../etc and ../lib, so that an install into a
# scratch prefix stays beside it). The maintainer scripts in packaging/abnormal-login/ make
# the data directory and enable the timers; purge deletes the history. Those in
# packaging/abnormal-login-watch/ enable and start the watcher; purge deletes its state.

set(ABNORMAL_LOGIN_PACKAGE_MAINTAINER "abnormal_login maintainers <abnormal-login@example.org>"
    CACHE STRING "Maintainer field of the Debian packages and their changelog (name <address>)")
if(ABNORMAL_LOGIN_PACKAGE_MAINTAINER MATCHES "@example\\.org>$")
  message(STATUS "Packages name the placeholder maintainer ${ABNORMAL_LOGIN_PACKAGE_MAINTAINER}; "
                 "set ABNORMAL_LOGIN_PACKAGE_MAINTAINER for packages that are handed out")
endif()

if(ABNORMAL_LOGIN_ROOT)
  message(STATUS "Packages of this build keep the plugin's data under ${ABNORMAL_LOGIN_ROOT} "
                 "(configure with an empty ABNORMAL_LOGIN_ROOT for the appliance)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME abnormal-login)
set(CPACK_PACKAGE_VENDOR "abnormal_login")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ABNORMAL_LOGIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Debug symbols. When the build's flags carry -g (RelWithDebInfo, Debug), CPack's DEB
# generator copies each binary's debug information into a -dbgsym package (under
# /usr/lib/debug/.build-id) and strips the binary itself; the files must then reach it
# unstripped. A build without debug information (Release) has nothing to keep: its files
# are stripped at install time and there are no -dbgsym packages.
string(TOUPPER "${CMAKE_BUILD_TYPE}" abnormal_login_build_type)
if(" ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${abnormal_login_build_type}} " MATCHES " -g[0-9]* ")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
  set(CPACK_STRIP_FILES ON)
endif()
# Every package passes through the repair of what the generator gets wrong (the ldconfig
# calls it writes into the stand-ins' maintainer scripts, the -dbgsym packages' metadata).
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageRepair.cmake")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL abnormal_login)
if(ABNORMAL_LOGIN_STANDINS)
  list(APPEND CPACK_COMPONENTS_ALL standins)
endif()
if(TARGET login-watch)
  list(APPEND CPACK_COMPONENTS_ALL abnormal_login_watch)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ABNORMAL_LOGIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE abnormal-login)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is the package's summary (Debian's rule); the lines
# after it are the extended description as it is shown, at most 80 columns, an empty
# line starting a new paragraph.
#
# Library dependencies are dpkg-shlibdeps's, versioned. It finds the appliance libraries
# (the stand-ins) among the build's own libraries, which have no dependency information,
# so they give no dependency of their own: the plugin's package names them through the
# stand-ins' package or the virtual package below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_NAME abnormal-login)
set(CPACK_DEBIAN_ABNORMAL_LOGIN_DESCRIPTION
    "plugin reporting logins from sources a user has not used before
abnormal_login.so is a detection plugin for the log-analysis host of a Linux
storage appliance. The host calls its export, Analyze, for every login event;
the plugin keeps a per-user login history in SQLite, looks up the country of
the client address in legacy GeoIP City databases, and reports an
AbnormalLogin alert when, after a 14-day learning window, a user logs in from
an address, login token or country that the history does not know.

The package also holds the commands: login-history shows, exports, prunes
and checks the login history and forgets a user's sources after an incident;
login-replay replays JSON Lines login events through the plugin and prints its
alerts; geoip-city-writer writes the GeoIP City databases from MaxMind DB
files, legacy GeoIP Country files or address-range CSV files;
geoip-city-refresh writes them from the files of the vendor's update client
(geoipupdate), else from Debian's geoip-database, and tells how old they are.

Installing makes the data directory /var/lib/tallowmere/plugin/abnormal_login
for the user the host runs as (/etc/default/abnormal-login, root by default),
mode 0700, writes the GeoIP City databases when there are none (from
geoip-database: countries only, of 2019-12-24 in Debian 12, until geoipupdate
gives current data), and enables two daily timers:
abnormal-login-geoip-refresh.timer and abnormal-login-prune.timer (sources
unused for 365 days are deleted). Removing the package keeps the login
history; purging it deletes the history and the GeoIP City databases the
refresh wrote.")
# The plugin needs the appliance's libraries: the stand-ins, or the appliance's own
# package, which provides the virtual package named here instead.
# (The name is fixed: the appliance's package provides it, package_test checks it.)
set(ABNORMAL_LOGIN_PLATFORM_PACKAGE abnormal-login-platform)
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_DEPENDS
    "abnormal-login-standins (= ${PROJECT_VERSION}) | ${ABNORMAL_LOGIN_PLATFORM_PACKAGE}")
# Debian's legacy Country data gives countries from the first day, without an account or
# the network; geoipupdate current data. The trigger on /usr/share/GeoIP writes the City
# databases once geoip-database is there, whichever package dpkg sets up first.
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_RECOMMENDS "geoip-database")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_SUGGESTS "geoipupdate")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login/conffiles"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login/triggers"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login/postrm")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME abnormal-login-standins)
set(CPACK_DEBIAN_STANDINS_DESCRIPTION
    "stand-ins for the appliance libraries that abnormal_login uses
The abnormal_login plugin calls four closed libraries of the storage
appliance it runs on. This package holds stand-ins with the same names and
functions, for running the plugin on a machine that is not the appliance:
libkepadb (a database client on SQLite 3), libkepasdk (address validation),
libkepanetsdk (address classification) and libkepacore (directory and file
functions), with their headers.

It provides ${ABNORMAL_LOGIN_PLATFORM_PACKAGE}, the virtual package of the appliance
libraries that abnormal-login depends on; on the appliance itself the
appliance's own package provides it instead.")
set(CPACK_DEBIAN_STANDINS_PACKAGE_PROVIDES "${ABNORMAL_LOGIN_PLATFORM_PACKAGE}")
# The libraries are in the linker's search path: ldconfig runs once dpkg is done.
set(CPACK_DEBIAN_STANDINS_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/standins/triggers")

set(CPACK_DEBIAN_ABNORMAL_LOGIN_WATCH_PACKAGE_NAME abnormal-login-watch)
set(CPACK_DEBIAN_ABNORMAL_LOGIN_WATCH_DESCRIPTION
    "watch sshd and Samba logins in the journal with the abnormal_login plugin
login-watch follows the systemd journal and hands each successful login of
sshd (password, key or certificate) and of smbd (its JSON authentication
audit) to the installed abnormal_login plugin, one event at a time, as the
appliance's host does. It takes only the entries that the daemons
themselves wrote (journald's trusted fields), so a line forged with logger
is no login. It keeps its journal position and the alerts not yet delivered
in /var/lib/abnormal-login-watch, so that after a crash it resumes where it
stopped, losing and repeating nothing.

Each alert goes to the journal (journalctl
MESSAGE_ID=1f136298d5b4483ea34b2d2f4d79ca29) and, when configured, by mail
through the system's sendmail (LOGIN_WATCH_MAIL_TO: abnormal-login-mail.path
starts abnormal-login-mail.service, outside the watcher's sandbox, for each
queued mail) and to a program that gets it as JSON: chat or a web hook.
With LOGIN_WATCH_DIGEST=weekly a weekly mail sums up the week's logins and
alerts, with the page of the week's ledger attached.

Installing enables and starts abnormal-login-watch.service, whose first
start learns from the logins the journal already holds (without alerts for
them), so that alerts come from the first day; login-watch --status says
whether it works and what needs attention. It runs as the
owner of the plugin's data directory (ABNORMAL_LOGIN_USER in
/etc/default/abnormal-login, root by default) in the systemd-journal group,
without capabilities, network or write access beyond its state and the
plugin's history. /etc/default/abnormal-login-watch sets the sources, the
SSH token mode, the mail's address and the hook. Purging the package deletes
its state.")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_WATCH_PACKAGE_DEPENDS "abnormal-login (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_WATCH_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch/conffiles"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch/postrm")
if(TARGET login-watch)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch.default
          DESTINATION ../etc/default RENAME abnormal-login-watch COMPONENT abnormal_login_watch)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-watch.service
                ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-mail.service
                ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-mail.path
                ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-digest.service
                ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-digest.timer
          DESTINATION ../lib/systemd/system COMPONENT abnormal_login_watch)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/abnormal-login-watch-generator
          DESTINATION ../lib/systemd/system-generators COMPONENT abnormal_login_watch)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/watch-service
                   ${PROJECT_SOURCE_DIR}/packaging/digest-service
          DESTINATION lib/abnormal_login COMPONENT abnormal_login_watch)
endif()

# What the plugin's package adds to the programs: the settings (a conffile), the systemd
# units and the retention's script, the plugin's manual page, and the directory of the
# GeoIP databases, which the refresh's unit may write and nothing else.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/abnormal-login.default
        DESTINATION ../etc/default RENAME abnormal-login COMPONENT abnormal_login)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-geoip-refresh.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-geoip-refresh.timer
              ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-prune.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/abnormal-login-prune.timer
        DESTINATION ../lib/systemd/system COMPONENT abnormal_login)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/prune-history
        DESTINATION lib/abnormal_login COMPONENT abnormal_login)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/geoip COMPONENT abnormal_login)
abnormal_login_roff_page(${PROJECT_SOURCE_DIR}/docs/abnormal_login.7 SECTION 7)

# The packages hold every command's manual page: without help2man they are not made.
if(NOT ABNORMAL_LOGIN_MAN_PAGES)
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/RequireManPages.cmake")
endif()

# The changelog names the version being packaged: a new version needs a new entry.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog.in" abnormal_login_changelog_head LIMIT_COUNT 1)
if(NOT abnormal_login_changelog_head MATCHES "^abnormal-login \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in starts with '${abnormal_login_changelog_head}', "
                      "not an entry for version ${PROJECT_VERSION}")
endif()
set(abnormal_login_doc ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${abnormal_login_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${abnormal_login_doc}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${abnormal_login_doc}/doc
  COMMAND ${CMAKE_COMMAND} -E copy ${abnormal_login_doc}/changelog ${abnormal_login_doc}/doc/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${abnormal_login_doc}/doc/changelog
  DEPENDS ${abnormal_login_doc}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(abnormal_login_changelog ALL DEPENDS ${abnormal_login_doc}/doc/changelog.gz)

# Each package's /usr/share/doc/<package>: the copyright file and the changelog. The
# stand-ins' lintian overrides go with them.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${abnormal_login_doc}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
  endif()
endforeach()

include(CPack)
