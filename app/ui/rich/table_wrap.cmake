# Reply tables fitted to the reply column (owner: wide).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_wrap.h ${CMAKE_CURRENT_LIST_DIR}/table_wrap.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/table_wrap_test.cpp
  )
endif()
