# Common flags for every target of ours.
function(qm_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wmissing-declarations)
  if(QM_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
