function(skf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wformat=2)
  if(SKF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
