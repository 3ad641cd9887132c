# One layer of the client: a static library of its folder that links the
# layers its line of app/layers.txt names (DEPS, the same list), and a test
# binary of its tests that links that library and nothing above, so that a
# call upward fails to link. tools/check_layers.py holds every #include and
# DEPS to the table, as a step of every build (VelmoraLayersCheck.cmake).
#
#   velmora_layer(state SOURCES app_state.cpp ... DEPS core platform net api LIBS Qt6::Gui)
#   velmora_layer_tests(state SOURCES app_state_test.cpp ... LIBS PkgConfig::ICU)

# Every layer's library, in the order they were added; velmora-app takes them whole.
set_property(GLOBAL PROPERTY VELMORA_LAYER_TARGETS "")

function(velmora_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  list(TRANSFORM L_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(target velmora_${name})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_compile_definitions(${target}
    PUBLIC VELMORA_APP_VERSION="${PROJECT_VERSION}" QT_NO_KEYWORDS
    PRIVATE VELMORA_APP_BUILDING)
  # The app library exports only its entry; everything else binds inside it.
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  list(TRANSFORM L_DEPS PREPEND velmora_)
  target_link_libraries(${target} PUBLIC ${L_DEPS} ${L_LIBS})
  if(TARGET velmora_layers_check)
    add_dependencies(${target} velmora_layers_check)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_LAYER_TARGETS ${target})
endfunction()

# A library beside the app that a layer loads at its first use, built with the
# layer but linked into nothing.
#   velmora_module(velmora-tex reply SOURCES tex_script_qml.cpp tex_script.h LIBS Qt6::Qml)
function(velmora_module target layer)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  add_dependencies(velmora_${layer} ${target})
endfunction()

# The programs and files the tests start or read, built before any test binary.
if(VELMORA_TESTS AND NOT TARGET velmora_test_programs)
  add_custom_target(velmora_test_programs)
endif()

function(velmora_layer_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_TESTS)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE velmora_${name} velmora_test_main ${T_LIBS})
  target_compile_definitions(${target} PRIVATE
    VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VELMORA_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts"
    VELMORA_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers"
    VELMORA_LUCIDE_ICON_DIR="${PROJECT_SOURCE_DIR}/node_modules/lucide-static/icons"
    VELMORA_MD_CASES="${CMAKE_BINARY_DIR}/md_conformance_cases.json"
    VELMORA_MATHJAX_TOOLS="${PROJECT_SOURCE_DIR}/tools/mathjax")
  add_dependencies(${target} velmora_test_programs)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# A helper program of the tests (a probe, a child process): links `layer`, sits in bin/.
function(velmora_test_program name layer)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE velmora_${layer})
  add_dependencies(velmora_test_programs ${name})
endfunction()
