#include "interfaces/web/frame/settings.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "infrastructure/assets/assets.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

}  // namespace

AppSettings defaultSettings() {
  AppSettings s;
  s.Web.Currency = "Bs.";
  s.Currency = "Bs.";
  return s;
}

std::string imageAssetPath(std::string_view stored) {
  std::string p(trimView(stored, kBlancosLinea));
  for (auto& c : p)
    if (c == '\\') c = '/';
  p = std::string(trimView(p, kBlancosLinea));
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty() || p.find("..") != std::string::npos) return {};

  std::vector<std::string> candidates{p};
  if (!p.starts_with("uploads/") && !p.starts_with("static/") && !p.starts_with("assets/") &&
      !p.starts_with("http://") && !p.starts_with("https://")) {
    candidates.push_back("uploads/" + p);
  }
  for (const auto& c : candidates) {
    if (c.starts_with("static/")) {
      if (assets::staticOverlay().Stat(c)) return c;
      continue;
    }
    // A remote address never names a file in the working folder, so it is
    // never used.
    if (c.find(':') != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(c), ec)) return c;
  }
  return {};
}

AppSettings loadSettings(db::Executor* db) {
  AppSettings s = defaultSettings();
  if (db == nullptr) return s;

  // Read errors count as a missing row: settings never fail to load.
  auto company = db->queryRow(
      "SELECT company_name, COALESCE(email,''), COALESCE(address,''), COALESCE(mobile,''), "
      "COALESCE(website,''), COALESCE(vat_no,''), COALESCE(cr_no,''), COALESCE(upload_path,'') "
      "FROM company_information WHERE company_id = '1' LIMIT 1");
  if (company && *company && !(**company)[0].isNull()) {
    const auto& r = **company;
    s.Company = CompanyInfo{r[0].text(), r[1].text(), r[2].text(), r[3].text(),
                            r[4].text(), r[5].text(), r[6].text(), r[7].text()};
  }

  auto web = db->queryRow(
      "SELECT logo, invoice_logo, favicon, currency, timezone, footer_text, language, rtr, is_qr, "
      "is_autoapprove_v, discount_type FROM web_setting WHERE setting_id = 1");
  if (web && *web) {
    const auto& r = **web;
    WebSetting w;
    w.Logo = imageAssetPath(r[0].text());
    w.InvoiceLogo = imageAssetPath(r[1].text());
    w.Favicon = imageAssetPath(r[2].text());
    w.Currency = r[3].text();
    w.Timezone = r[4].text();
    w.FooterText = r[5].text();
    w.Language = r[6].text();
    w.Rtr = r[7].text();
    w.IsQr = r[8].integer();
    w.IsAutoapprove = r[9].integer();
    w.DiscountType = r[10].integer();
    s.Web = std::move(w);
  }
  if (s.Web.Currency.empty()) s.Web.Currency = "Bs.";
  s.Currency = s.Web.Currency;
  return s;
}

}  // namespace kovra::web
