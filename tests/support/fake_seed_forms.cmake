# The demo chat of questions, forms, checklists and copy blocks (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_forms.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_forms.h
)
