# Memory and the other settings sections' routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_catalogue.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_catalogue.h
)
