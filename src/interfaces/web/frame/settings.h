// A company's settings as every page and posting flow reads them: its
// identity row, its web settings row and the display currency.
#pragma once

#include <cstdint>
#include <string>

#include "infrastructure/persistence/db.h"

namespace kovra::web {

struct CompanyInfo {
  std::string CompanyName, Email, Address, Mobile, Website, VatNo, CrNo, UploadPath;
};

struct WebSetting {
  std::string Logo, InvoiceLogo, Favicon, Currency, Timezone, FooterText, Language, Rtr;
  std::int64_t IsQr = 0;
  std::int64_t IsAutoapprove = 0;
  std::int64_t DiscountType = 0;
};

struct AppSettings {
  CompanyInfo Company;
  WebSetting Web;
  // Always equal to Web.Currency; "$" when none is set.
  std::string Currency = "$";
};

// Default settings: everything empty, currency "$".
AppSettings defaultSettings();

// Reads one company's settings; never fails (what cannot be read stays at
// its default). A null pool gives the defaults.
AppSettings loadSettings(db::Executor* db);

// A stored image path as the pages may use it: a relative path under the
// upload or static folders, else empty (the built-in image is shown).
std::string imageAssetPath(std::string_view stored);

}  // namespace kovra::web
