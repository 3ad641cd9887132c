#include "sharing/register_sharing.h"

#include "sharing/federation_page.h"
#include "sharing/pairing.h"

namespace sharing {

void registerSharing() { FederationPage::pairing = linkServer; }

}  // namespace sharing
