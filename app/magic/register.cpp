#include "magic/register.h"

#include "magic/magic_menu.h"
#include "magic/reply_media.h"
#include "reply/reply_slots.h"

namespace magic {

void registerMagic() {
  rich::ReplyExtrasHooks::media = &replyMedia;
  rich::ReplyExtrasHooks::versions = &replyVersions;
  rich::ReplyExtrasHooks::transform = &transformTool;
}

}  // namespace magic
