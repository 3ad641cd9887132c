# The forced password change and the AI data-transfer consent.
target_sources(velmora_app_obj PRIVATE
  password_change.cpp password_change.h
  ai_consent.cpp ai_consent.h
)

if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    password_change_test.cpp
    ai_consent_test.cpp
  )
endif()
