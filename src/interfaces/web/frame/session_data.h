// The logged-in user of a request, as the frame hands it to every layer and
// handler. The session store keeps these records; the scope of a request
// built for background work may carry one directly.
#pragma once

#include <chrono>
#include <string>

namespace kovra::db {
class Tx;
}

namespace kovra::web {

struct SessionData {
  std::string UserID;     // user_id of user_login, in decimal
  std::string Username;
  std::string Fullname;
  std::string UserLevel;  // "master", "admin", "manager", "employee" or "agent"
  std::string Image;
  // Company code; empty means the active company.
  std::string TenantCode;
  bool IsAgent = false;
  std::string CSRFToken;
  std::chrono::system_clock::time_point ExpiresAt{};
  // An open transaction that functions handed this session work inside;
  // never stored.
  db::Tx* txAmbiental = nullptr;
};

}  // namespace kovra::web
