# SKF_SANITIZE applies to every target of the build.
if(SKF_SANITIZE)
  set(_san_flags -fsanitize=${SKF_SANITIZE} -fno-omit-frame-pointer -g)
  if(SKF_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${SKF_SANITIZE})
endif()
