# Administration of accounts, policies and sharing grants (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_admin.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_admin.h
)
