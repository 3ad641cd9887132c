# The phone account over SIP (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_phone.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_phone.h
)
