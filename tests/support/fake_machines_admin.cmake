# Grants, this computer's registration, the agent's signed release and the
# device actions (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_machines_admin.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_machines_admin.h
)
