# The routes of a waiting agent's cards and dialogs, and their demo actions
# (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_agentask.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_agentask.h
)
target_link_libraries(velmora_fake_server PUBLIC Qt6::Gui)
