# Rich-feature and block-state routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_rich.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_rich.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_blocks.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_blocks.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_cards.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_cards.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_picks.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_picks.h
)
