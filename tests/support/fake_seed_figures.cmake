# The demo chat of figure replies (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_figures.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_figures.h
)
