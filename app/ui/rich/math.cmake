# Formulas: syntaxes, the view and the TeX renderer (owner: math).
# Global: the app and test targets that link the object library live in app/.
find_package(Qt6 REQUIRED COMPONENTS Svg Qml GLOBAL)
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/math.h ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tex_renderer.h ${CMAKE_CURRENT_LIST_DIR}/tex_renderer.cpp
)
target_link_libraries(velmora_app_obj PUBLIC Qt6::Svg Qt6::Qml)

# The MathJax bundle, next to the programs (TexRenderer loads bin/mathjax/tex_svg.js).
set(MATHJAX_ENTRY ${PROJECT_SOURCE_DIR}/tools/mathjax/tex_svg.js)
set(MATHJAX_BUNDLE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/mathjax/tex_svg.js)
set(MATHJAX_ESBUILD ${PROJECT_SOURCE_DIR}/node_modules/@esbuild/linux-x64/bin/esbuild)
if(NOT EXISTS ${MATHJAX_ESBUILD} OR NOT EXISTS ${PROJECT_SOURCE_DIR}/node_modules/mathjax-full/package.json)
  message(FATAL_ERROR "node_modules lacks esbuild or mathjax-full: run scripts/install-deps, then configure again.")
endif()
add_custom_command(
  OUTPUT ${MATHJAX_BUNDLE}
  COMMAND ${MATHJAX_ESBUILD} ${MATHJAX_ENTRY} --bundle --format=iife --target=es2017 --minify
          --legal-comments=none --log-level=warning --outfile=${MATHJAX_BUNDLE}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${MATHJAX_ENTRY} ${PROJECT_SOURCE_DIR}/node_modules/mathjax-full/package.json
  COMMENT "Bundling MathJax"
  VERBATIM)
add_custom_target(velmora_mathjax ALL DEPENDS ${MATHJAX_BUNDLE})

if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tex_renderer_test.cpp
  )
  add_dependencies(app_tests velmora_mathjax)
  target_compile_definitions(app_tests PRIVATE VELMORA_MATHJAX_TOOLS="${PROJECT_SOURCE_DIR}/tools/mathjax")
endif()
