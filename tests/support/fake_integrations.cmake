# The outside services' routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_integrations.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_integrations.h
)
