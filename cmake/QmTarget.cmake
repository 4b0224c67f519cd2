# Common flags for every target of ours.
# LLVM's linker, where the machine has it: the sanitized test programs link
# in a fraction of the time and memory the GNU linker takes.
find_program(QM_LLD ld.lld)

function(qm_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wmissing-declarations)
  if(QM_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  # Debug information compressed in the objects and the programs: a sanitized
  # build takes a third of the disk.
  target_compile_options(${target} PRIVATE -gz)
  target_link_options(${target} PRIVATE -gz)
  if(QM_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
