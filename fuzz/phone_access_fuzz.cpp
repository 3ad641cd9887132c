// The account letter parser over any text: it never fails, the caller
// number holds only digits, the values hold no line end, the text form
// is the record's, and formatRuPhone of the caller is a number or
// the caller itself.

#include <cstdint>
#include <cstdlib>

#include "api/phone_access.h"
#include "api/phone_api.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const PhoneAccess a = parsePhoneAccess(text);
  for (QChar c : a.caller) FUZZ_CHECK(c >= u'0' && c <= u'9');
  for (const QString* v : {&a.ws, &a.domain, &a.login, &a.auth, &a.password, &a.caller, &a.stun})
    FUZZ_CHECK(!v->contains(u'\n') && v->size() <= text.size());
  FUZZ_CHECK(a.toString().startsWith("PhoneAccess(ws: "));
  const QString shown = formatRuPhone(a.caller);
  FUZZ_CHECK(shown == a.caller || (shown.size() == 18 && shown.startsWith("+7 (")));
  return 0;
}
