# The login screen, second factor and passkey QR sign-in.
target_sources(velmora_app_obj PRIVATE
  login_screen.cpp login_screen.h
  passkey_login.cpp passkey_login.h
)

if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    login_screen_test.cpp
  )
endif()
