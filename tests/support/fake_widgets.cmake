# Widget libraries and the demo chat of widgets and calculators (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_widgets.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_widgets.h
)
