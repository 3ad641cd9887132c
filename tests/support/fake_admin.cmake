# Administration of accounts, policies, sharing grants and usage statistics (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_admin.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_admin.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_admin_usage.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_admin_usage.h
)
