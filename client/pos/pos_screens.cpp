/*
 * Builds the counter's two screen-table entries, both gated on the create-sales permission: the
 * register at "/sales", which carries a navigation item and a create action for a sale, and the
 * new-sale screen at "/sales/new".
 */
#include "pos/pos_screens.h"

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> posScreenEntries() {
  namespace K = PermissionKey;
  namespace G = shell::NavigationGroupName;
  return {
      shell::withCreateAction(shell::merchantScreen("/sales", shell::needs(K::CREATE_SALES),
                                                    {shell::hiddenInWholesale(shell::navigationItem(
                                                        G::kSell, "Register", "/sales",
                                                        K::CREATE_SALES, "cash-register"))}),
                              {"Sale", "/sales", std::string(K::CREATE_SALES)}),
      shell::merchantScreen("/sales/new", shell::needs(K::CREATE_SALES)),
  };
}

}  // namespace qm
