/*
 * Lists the catalogue's screen-table entries. Each entry comes from merchantScreen with a path and
 * the permission it needs, plus a navigation item when it should appear in the "Products" group.
 * withAppForm(…, AppForm::kNone) and withCreateAction wrap an entry to change its form setting or
 * add a create action. The categories item is built first so it can carry two tab links, which are
 * also offered in the palette.
 */
#include "catalog/catalog_screens.h"

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> catalogScreenEntries() {
  namespace K = PermissionKey;
  namespace G = shell::NavigationGroupName;
  using shell::AppForm;
  using shell::merchantScreen;
  using shell::navigationItem;
  using shell::needs;
  using shell::withAppForm;
  using shell::withCreateAction;
  // This item is built apart from the list because its links and palette flag are set afterwards.
  shell::NavigationItem categories =
      navigationItem(G::kProducts, "Categories", "/categories", K::MANAGE_INVENTORY, "category");
  // Both links open "/categories" and differ only in the tab query value.
  categories.links = {{"Categories", "/categories?tab=categories"},
                      {"Subcategories", "/categories?tab=subcategories"}};
  categories.linksInPalette = true;

  // A create action names its label, its target URL and its permission key as a string. For
  // Products the key is MANAGE_INVENTORY, stricter than the VIEW_INVENTORY the list needs. For
  // Collections it is the same VIEW_ECOMMERCE the screen needs. The entries for new, import, bulk
  // edit and a single product have no navigation item, so they are reached only by path.
  return {
      withCreateAction(
          withAppForm(merchantScreen("/products", needs(K::VIEW_INVENTORY),
                                     {navigationItem(G::kProducts, "Products", "/products",
                                                     K::VIEW_INVENTORY, "package")}),
                      AppForm::kNone),
          {"Product", "/products?new=product", std::string(K::MANAGE_INVENTORY)}),
      withCreateAction(
          withAppForm(
              merchantScreen("/products/collections", needs(K::VIEW_ECOMMERCE),
                             {navigationItem(G::kProducts, "Collections", "/products/collections",
                                             K::VIEW_ECOMMERCE, "stack-2")}),
              AppForm::kNone),
          {"Collection", "/products/collections?new=1", std::string(K::VIEW_ECOMMERCE)}),
      merchantScreen("/categories", needs(K::MANAGE_INVENTORY), {categories}),
      merchantScreen("/product-specifications", needs(K::MANAGE_INVENTORY),
                     {navigationItem(G::kProducts, "Specifications", "/product-specifications",
                                     K::MANAGE_INVENTORY, "list-check")}),
      merchantScreen("/dynamic-pricing", needs(K::VIEW_PRICING_RULES),
                     {shell::hiddenInWholesale(
                         navigationItem(G::kProducts, "Pricing & Currency", "/dynamic-pricing",
                                        K::VIEW_PRICING_RULES, "currency-dollar"))}),
      withAppForm(merchantScreen("/products/reviews", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kProducts, "Reviews", "/products/reviews",
                                                 K::VIEW_ECOMMERCE, "star")}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/products/code-pools", needs(K::VIEW_INVENTORY),
                                 {navigationItem(G::kProducts, "Code pools", "/products/code-pools",
                                                 K::VIEW_INVENTORY, "ticket")}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/products/new", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      withAppForm(merchantScreen("/products/import", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      withAppForm(merchantScreen("/products/bulk-edit", needs(K::MANAGE_INVENTORY)),
                  AppForm::kNone),
      withAppForm(merchantScreen("/products/:productId", needs(K::MANAGE_INVENTORY)),
                  AppForm::kNone),
  };
}

}  // namespace qm
