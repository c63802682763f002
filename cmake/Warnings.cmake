# Warning flags for the project's own targets; ABNORMAL_LOGIN_WERROR turns them into errors.
set(ABNORMAL_LOGIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wformat=2 -Wundef -Wcast-qual)
if(ABNORMAL_LOGIN_WERROR)
  list(APPEND ABNORMAL_LOGIN_WARNINGS -Werror)
endif()

if(ABNORMAL_LOGIN_SANITIZE)
  add_compile_options(-fsanitize=${ABNORMAL_LOGIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ABNORMAL_LOGIN_SANITIZE})
endif()

# abnormal_login_warnings(<target>...): gives the targets the project's warning flags.
function(abnormal_login_warnings)
  foreach(t IN LISTS ARGN)
    target_compile_options(${t} PRIVATE ${ABNORMAL_LOGIN_WARNINGS})
  endforeach()
endfunction()
