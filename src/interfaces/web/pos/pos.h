// Point of sale: the company's branches, cash registers and till API keys
// (master-only JSON routes), and the online till API under /api/pos/ that a
// till uses with a till token: login, validation, logout, supervisor
// authorisation, catalogue, shifts, checkout and receipts. The till routes
// are on the frame's public list because a till has no browser session;
// every one of them checks its own credential on every call (the login its
// API key and the user's password, the rest the till token).
#pragma once

namespace kovra::web {

class Server;

// POST /api/pos/auth/{login,validate,logout,supervisor} and, behind the till
// guard, /api/pos/checkout, /api/pos/catalog, /api/pos/shift/{open,close,
// status}, /api/pos/receipt/{invoice_id}, /api/pos/invoice/{invoice_id}.
void registerPOSAPIRoutes(Server& s);
// /pos/api/* monitoring and /admin/pos/* branches, registers, keys, Cashea.
void registerPOSAdminRoutes(Server& s);
// The offline till API behind its API key: /api/pos/sync/sale,
// /api/pos/products, /api/pos/customers, /api/pos/validate-key,
// /api/pos/sync/status and /api/pos/fiscal-block/{reserve,consume,status}.
void registerPOSSyncRoutes(Server& s);
// The till pairing wizard: GET /pos/connect, POST /pos/connect/save,
// GET /pos/connect/env/{id} (master users only).
void registerPOSConnectRoutes(Server& s);
// The executor of "pos.venta" (an offline sale pushed by a till).
void registerPOSCommands(Server& s);

}  // namespace kovra::web
