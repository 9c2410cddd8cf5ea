/*
 * Lists the customers' two screen-table entries, both requiring VIEW_CUSTOMERS.
 */
#include "customers/customers_screens.h"

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> customersScreenEntries() {
  namespace K = PermissionKey;
  namespace G = shell::NavigationGroupName;
  shell::NavigationItem customers =
      shell::navigationItem(G::kCustomers, "Customers", "/customers", K::VIEW_CUSTOMERS, "users");
  // This is the label the item takes in a wholesale store.
  customers.wholesaleName = "Buyers";
  return {
      shell::merchantScreen("/customers", shell::needs(K::VIEW_CUSTOMERS), {customers}),
      shell::merchantScreen("/customers/:id", shell::needs(K::VIEW_CUSTOMERS)),
  };
}

}  // namespace qm
