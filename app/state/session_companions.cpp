#include "state/session_companions.h"

#include <QPointer>
#include <map>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/async_timeout.h"
#include "core/url_path.h"
#include "net/http_client.h"
#include "core/failures.h"

bool isOffline(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    if (e.status == 408 || e.status == 502 || e.status == 503 || e.status == 504) return true;
    return e.status == 409 && e.message == QLatin1String("federation_unavailable");
  } catch (const net::HttpError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    // Any other failure is no passing outage; the caller keeps it.
    return false;
  }
}
