# Builds files of the repository into a program: a table of (name, bytes)
# that the table's namespace looks up. The files are joined into one blob that
# the assembler takes in as it is (.incbin), so the generated source stays a
# few lines long however large the files are, and an edited file rebuilds
# only that source.
#
#   qm_embed_files(<target> BASE_DIR <dir> FILES <file>...
#                  [RENAMED <name>=<file>...] [NAMESPACE <ns> HEADER <header>]
#                  [BROTLI])
#
# NAMESPACE and HEADER name the table's namespace and the header declaring its
# find and names (by default qm::embedded_assets in utils/embedded_assets.hpp).
# Each file is named by its path relative to BASE_DIR ("skills/quillmere/SKILL.md");
# a RENAMED file, from elsewhere (a package's built file), by the name given.
# BROTLI stores each file compressed (each on its own, so that an edited file
# is compressed again alone); the generated source then defines only
# `packed_assets()`, and the header's module decompresses.
if(NOT TARGET qm_embed_pack)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(qm_embed_pack ${CMAKE_CURRENT_LIST_DIR}/qm_embed_pack.cpp)
  target_link_libraries(qm_embed_pack PRIVATE PkgConfig::BROTLIENC)
  target_compile_options(qm_embed_pack PRIVATE -Wall -Wextra -Wpedantic)
endif()

function(qm_embed_files target)
  cmake_parse_arguments(ARG "BROTLI" "BASE_DIR;NAMESPACE;HEADER" "FILES;RENAMED" ${ARGN})
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE qm::embedded_assets)
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER utils/embedded_assets.hpp)
  endif()
  # One table per namespace, so a target may embed several.
  string(MAKE_C_IDENTIFIER ${ARG_NAMESPACE} table)
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${target}_${table})
  set(entries "")
  foreach(file ${ARG_FILES})
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${file})
    list(APPEND entries "${rel}=${file}")
  endforeach()
  list(APPEND entries ${ARG_RENAMED})
  set(lines "")
  set(inputs "")
  set(packed_dir ${stem}.packed)
  foreach(entry ${entries})
    string(REGEX REPLACE "=.*$" "" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND inputs ${file})
    if(ARG_BROTLI)
      set(packed ${packed_dir}/${name}.br)
      get_filename_component(packed_parent ${packed} DIRECTORY)
      add_custom_command(
        OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packed_parent}
        COMMAND qm_embed_pack compress ${file} ${packed}
        DEPENDS ${file} qm_embed_pack
        COMMENT "Compressing ${name}"
        VERBATIM)
      list(APPEND inputs ${packed})
      string(APPEND lines "${name}\t${file}\t${packed}\n")
    else()
      string(APPEND lines "${name}\t${file}\n")
    endif()
  endforeach()
  file(WRITE ${stem}.list.in "${lines}")
  configure_file(${stem}.list.in ${stem}.list COPYONLY)
  if(ARG_BROTLI)
    set(mode brotli)
  else()
    set(mode plain)
  endif()
  add_custom_command(
    OUTPUT ${stem}.cpp ${stem}.bin
    COMMAND qm_embed_pack pack ${stem}.list ${stem}.bin ${stem}.cpp ${ARG_NAMESPACE} ${ARG_HEADER} ${mode}
    DEPENDS ${inputs} ${stem}.list qm_embed_pack
    COMMENT "Embedding ${target} assets"
    VERBATIM)
  # The source takes the blob in by name, which the compiler's dependency
  # scan does not see.
  set_source_files_properties(${stem}.cpp PROPERTIES OBJECT_DEPENDS ${stem}.bin)
  target_sources(${target} PRIVATE ${stem}.cpp)
endfunction()
