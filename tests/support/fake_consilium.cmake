# Consilium transcripts and the demo consilium chat (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_consilium.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_consilium.h
)
