# Formulas: syntaxes, the view and the TeX renderer (owner: math).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/math.h ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tex_renderer.h ${CMAKE_CURRENT_LIST_DIR}/tex_renderer.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tex_renderer_test.cpp
  )
endif()
