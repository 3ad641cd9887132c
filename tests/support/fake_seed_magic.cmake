# The demo chat of a reply's formats, pins, media and versions (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_magic.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_magic.h
)
