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
  shell::NavigationItem categories =
      navigationItem(G::kProducts, "Categories", "/categories", K::MANAGE_INVENTORY);
  categories.links = {{"Categories", "/categories?tab=categories"},
                      {"Subcategories", "/categories?tab=subcategories"}};

  return {
      withAppForm(merchantScreen(
                      "/products", needs(K::VIEW_INVENTORY),
                      {navigationItem(G::kProducts, "Products", "/products", K::VIEW_INVENTORY)}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/products/collections", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kProducts, "Collections",
                                                 "/products/collections", K::VIEW_ECOMMERCE)}),
                  AppForm::kNone),
      merchantScreen("/categories", needs(K::MANAGE_INVENTORY), {categories}),
      merchantScreen("/product-specifications", needs(K::MANAGE_INVENTORY),
                     {navigationItem(G::kProducts, "Specifications", "/product-specifications",
                                     K::MANAGE_INVENTORY)}),
      merchantScreen(
          "/dynamic-pricing", needs(K::VIEW_PRICING_RULES),
          {shell::hiddenInWholesale(navigationItem(G::kProducts, "Pricing & Currency",
                                                   "/dynamic-pricing", K::VIEW_PRICING_RULES))}),
      withAppForm(merchantScreen("/products/reviews", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kProducts, "Reviews", "/products/reviews",
                                                 K::VIEW_ECOMMERCE)}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/products/code-pools", needs(K::VIEW_INVENTORY),
                                 {navigationItem(G::kProducts, "Code pools", "/products/code-pools",
                                                 K::VIEW_INVENTORY)}),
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
