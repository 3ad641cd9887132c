# The layer rule as a build step: tools/check_layers.py over the source trees,
# run again when a source file, a folder, a CMake file of app/ or the table
# changes (the script names what it read in a depfile). An upward include, a
# DEPS unlike its line, an unused allowance or a folder cycle fails the build.
#
#   velmora_layers_check(${PROJECT_SOURCE_DIR})
#
# makes the target velmora_layers_check; every layer's library waits for it.
# Needs VELMORA_SYSTEM_PYTHON.

set(VELMORA_CHECK_LAYERS ${CMAKE_CURRENT_LIST_DIR}/../tools/check_layers.py)
cmake_path(NORMAL_PATH VELMORA_CHECK_LAYERS)

function(velmora_layers_check root)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers_check.stamp)
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/layers_check.d)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${VELMORA_SYSTEM_PYTHON} ${VELMORA_CHECK_LAYERS} --root ${root}
      --stamp ${stamp} --depfile ${depfile}
    DEPENDS ${VELMORA_CHECK_LAYERS} ${root}/app/layers.txt
    DEPFILE ${depfile}
    COMMENT "Checking the includes and DEPS against app/layers.txt"
    VERBATIM)
  add_custom_target(velmora_layers_check ALL DEPENDS ${stamp})
endfunction()
