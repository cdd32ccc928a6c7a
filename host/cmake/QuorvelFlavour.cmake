# quorvel_add_flavour(NAME <name> CONFIG <template.json.in> DEPLOY <profile.cmake>
#                     [PATCH <merge-patch.json>] [QUALITY <brotli 0-11>] DIRS <folder>...
#                     [BUILT_DIR <folder> BUILT <file>...])
#
# Makes the static library quorvel_flavour_<name>: the configuration template filled
# from the deploy profile (configure time), merged with the optional JSON merge patch,
# and the asset folders embedded by qv-embed (an earlier folder wins for a path held
# twice). BUILT files are made during the build (by a custom command in the same
# directory) into BUILT_DIR, which is embedded before DIRS. The library defines
# quorvel::flavour_<name>() and, in its own object, quorvel::compiled_flavour(), and
# links quorvel_core.
function(quorvel_add_flavour)
  cmake_parse_arguments(F "" "NAME;CONFIG;DEPLOY;PATCH;QUALITY;BUILT_DIR" "DIRS;BUILT" ${ARGN})
  if(NOT F_NAME OR NOT F_CONFIG OR NOT F_DEPLOY OR NOT F_DIRS)
    message(FATAL_ERROR "quorvel_add_flavour: NAME, CONFIG, DEPLOY and DIRS are required")
  endif()
  if(NOT DEFINED F_QUALITY)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      set(F_QUALITY 11)
    else()
      set(F_QUALITY 5)
    endif()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/flavour_${F_NAME})
  include(${F_DEPLOY})  # deploy values land in this function's scope
  configure_file(${F_CONFIG} ${out}/config.json @ONLY)

  set(dir_args)
  set(inputs)
  if(F_BUILT_DIR)
    list(APPEND dir_args --dir ${F_BUILT_DIR})
    list(APPEND inputs ${F_BUILT})
  endif()
  foreach(dir ${F_DIRS})
    list(APPEND dir_args --dir ${dir})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
    list(APPEND inputs ${found})
  endforeach()
  set(patch_args)
  if(F_PATCH)
    set(patch_args --patch ${F_PATCH})
    list(APPEND inputs ${F_PATCH})
  endif()

  add_custom_command(
    OUTPUT ${out}/flavour_${F_NAME}.cpp ${out}/flavour_${F_NAME}_entry.cpp ${out}/assets_${F_NAME}.bin
    COMMAND qv-embed --name ${F_NAME} --config ${out}/config.json ${patch_args}
            --out ${out} --quality ${F_QUALITY} ${dir_args}
    DEPENDS qv-embed ${out}/config.json ${inputs}
    COMMENT "Embedding flavour ${F_NAME}"
    VERBATIM)
  add_library(quorvel_flavour_${F_NAME} STATIC ${out}/flavour_${F_NAME}.cpp ${out}/flavour_${F_NAME}_entry.cpp)
  set_source_files_properties(${out}/flavour_${F_NAME}.cpp PROPERTIES OBJECT_DEPENDS ${out}/assets_${F_NAME}.bin)
  target_link_libraries(quorvel_flavour_${F_NAME} PUBLIC quorvel_core)
endfunction()
