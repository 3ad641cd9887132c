// The system's geolocation comes from its library beside the program: loaded at
// the first call, never at start.

#include "platform/geo_platform.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

#include "core/failures.h"
#include "run_task.h"

namespace {

bool libraryLoaded(const char* name) {
  struct Look {
    const char* name;
    bool found = false;
  } look{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* l = static_cast<Look*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, l->name)) l->found = true;
        return 0;
      },
      &look);
  return look.found;
}

TEST(SystemGeoPlatform, LoadsItsLibraryAtTheFirstCall) {
  const auto platform = platform::systemGeoPlatform();
  EXPECT_FALSE(libraryLoaded("libvelmora-geo.so"));
  EXPECT_FALSE(libraryLoaded("libQt6Positioning"));
  std::exception_ptr error;
  try {
    vtest::runTask(platform->check());
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_TRUE(libraryLoaded("libvelmora-geo.so"));
  EXPECT_TRUE(libraryLoaded("libQt6Positioning"));
  // A machine without a position source has no facility; that is the one failure here,
  // thrown inside the library and caught as such outside it.
  if (error) {
    EXPECT_TRUE(failureAs<platform::GeoUnavailable>(error));
  }
}

}  // namespace
