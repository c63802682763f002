# Warning flags, set once for every target of the tree (all are the project's own);
# ABNORMAL_LOGIN_WERROR turns them into errors.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                    -Wformat=2 -Wundef -Wcast-qual)
if(ABNORMAL_LOGIN_WERROR)
  add_compile_options(-Werror)
endif()

if(ABNORMAL_LOGIN_SANITIZE)
  add_compile_options(-fsanitize=${ABNORMAL_LOGIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ABNORMAL_LOGIN_SANITIZE})
endif()
