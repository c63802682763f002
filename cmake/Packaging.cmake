# Debian packages made by CPack (`cpack -G DEB` in a build directory):
#   abnormal-login           the plugin, login-replay and geoip-city-writer (component
#                            abnormal_login)
#   abnormal-login-standins  the stand-in appliance libraries (component standins), for a
#                            machine that is not the appliance; the appliance brings its own
# Installed under /usr: /usr/bin/login-replay, /usr/bin/geoip-city-writer,
# /usr/<libdir>/abnormal_login/abnormal_login.so and /usr/<libdir>/libkepa*.so.

set(ABNORMAL_LOGIN_PACKAGE_MAINTAINER "abnormal_login maintainers <abnormal-login@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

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
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL abnormal_login)
if(ABNORMAL_LOGIN_STANDINS)
  list(APPEND CPACK_COMPONENTS_ALL standins)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ABNORMAL_LOGIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Each description's first line is the package's summary (Debian's rule); CPack wraps
# the rest. Dependencies are explicit rather than computed by dpkg-shlibdeps: the plugin needs the
# appliance libraries, which no Debian package provides.
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_NAME abnormal-login)
set(CPACK_DEBIAN_ABNORMAL_LOGIN_DESCRIPTION
    "Abnormal-login detection plugin for the appliance's log-analysis host
abnormal_login.so exports Analyze, which reports a login that comes from a source a \
user has not used before. login-replay replays JSON Lines login events through the \
plugin and prints its alerts; geoip-city-writer writes GeoIP City databases from \
MaxMind DB files or range CSV files.")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_DEPENDS
    "libjsoncpp25, libgeoip1, libmaxminddb0, libstdc++6, libgcc-s1, libc6")
set(CPACK_DEBIAN_ABNORMAL_LOGIN_PACKAGE_SUGGESTS "abnormal-login-standins (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME abnormal-login-standins)
set(CPACK_DEBIAN_STANDINS_DESCRIPTION
    "Stand-ins for the appliance libraries that abnormal_login uses
libkepadb (database client on SQLite 3), libkepasdk, libkepanetsdk and libkepacore, \
for running the abnormal_login plugin on a machine that is not the appliance.")
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "libsqlite3-0, libstdc++6, libgcc-s1, libc6")

include(CPack)
