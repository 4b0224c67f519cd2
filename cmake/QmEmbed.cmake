# Turns text files of the repository into one generated C++ source: a table of
# (name, bytes) that `embedded_assets::find` looks up. The files are read at
# build time, so an edited asset rebuilds only the generated source.
#
#   qm_embed_files(<target> BASE_DIR <dir> FILES <file>...
#                  [RENAMED <name>=<file>...] [NAMESPACE <ns> HEADER <header>])
#
# NAMESPACE and HEADER name the table's namespace and the header declaring its
# find and names (by default qm::embedded_assets in utils/embedded_assets.hpp).
# Each file is named by its path relative to BASE_DIR ("skills/quillmere/SKILL.md");
# a RENAMED file, from elsewhere (a package's built file), by the name given.
set(QM_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QmEmbedGenerate.cmake)

function(qm_embed_files target)
  cmake_parse_arguments(ARG "" "BASE_DIR;NAMESPACE;HEADER" "FILES;RENAMED" ${ARGN})
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE qm::embedded_assets)
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER utils/embedded_assets.hpp)
  endif()
  # One table per namespace, so a target may embed several.
  string(MAKE_C_IDENTIFIER ${ARG_NAMESPACE} table)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${table}.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${table}.list)
  set(names "")
  foreach(file ${ARG_FILES})
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${file})
    list(APPEND names ${rel})
  endforeach()
  set(renamed_files "")
  foreach(entry ${ARG_RENAMED})
    list(APPEND names ${entry})
    string(REGEX REPLACE "^[^=]*=" "" file ${entry})
    list(APPEND renamed_files ${file})
  endforeach()
  string(REPLACE ";" "\n" names_text "${names}")
  file(WRITE ${list_file}.in "${names_text}\n")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBASE_DIR=${ARG_BASE_DIR} -DLIST_FILE=${list_file} -DOUT=${out}
            -DNAMESPACE=${ARG_NAMESPACE} -DHEADER=${ARG_HEADER}
            -P ${QM_EMBED_SCRIPT}
    DEPENDS ${ARG_FILES} ${renamed_files} ${list_file} ${QM_EMBED_SCRIPT}
    COMMENT "Embedding ${target} assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
