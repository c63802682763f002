# Hardening flags for everything the project builds, the ones Debian's own packages are
# built with: stack protector, read-only relocations bound at load time (the plugin and
# the stand-ins are loaded once and then called for every event), and _FORTIFY_SOURCE
# checks of the C library's buffer functions. _FORTIFY_SOURCE needs optimisation, so only
# the optimised build types have it, and a sanitizer build goes without it: its own
# checks replace it.
option(ABNORMAL_LOGIN_HARDENING "Build with stack protector, relro/now and _FORTIFY_SOURCE" ON)

if(ABNORMAL_LOGIN_HARDENING)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  if(NOT ABNORMAL_LOGIN_SANITIZE)
    # -U first: flags from the environment (dpkg-buildflags) may define it already.
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()
