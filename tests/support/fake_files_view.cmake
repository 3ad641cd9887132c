# Artifacts and the demo's files chat (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_files_view.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_files_view.h
)
