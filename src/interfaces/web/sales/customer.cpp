// Customers and their receivable accounts. Invariants kept here:
//   1. a customer created by these screens exists together with its own
//      receivable account and its customer sub-code, or not at all: the
//      three rows are written in one transaction;
//   2. a delete removes sub-code, account and customer together, and only
//      when nothing refers to the customer (documents, collections, ledger
//      rows on its sub-code or on its own account);
//   3. an opening balance writes its two approved ledger rows together or
//      not at all.
#include "interfaces/web/sales/customer.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/delete_guard.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::string_view kClienteNoEncontrado = "Cliente no encontrado";
constexpr std::string_view kSinCuenta = "El cliente no tiene cuenta contable";
constexpr std::string_view kRIFObligatorio =
    "Este cliente tiene crédito fiscal declarado: el RIF es obligatorio (o cambie el tipo a Cédula, Pasaporte o Sin "
    "documento).";

// The posted texts of the customer form, each stored in the column of its
// name, and the most characters each may hold (the column's size; 1000 for
// the unbounded text columns).
const std::vector<CampoTexto> kCamposCliente = {
    {"customer_mobile", 100}, {"customer_email", 100}, {"email_address", 200}, {"contact", 100},
    {"phone", 50},            {"fax", 100},            {"city", 255},          {"state", 255},
    {"zip", 50},              {"country", 250},        {"customer_address", 255}, {"address2", 1000},
};

// The document of a customer form: its type as posted and its number
// normalised.
struct Documento {
  std::string tipo;
  std::string numero;
};

// Steps 1 to 4 of the document rules: the type (falling back to rif_tipo,
// then "rif"), the normalised number, a RIF required for type "rif", and the
// number checked against its type.
Result<Documento> documentoDelFormulario(http::Request& r, std::string_view campoNumero) {
  Documento d;
  d.tipo = r.formValue("documento_tipo");
  if (d.tipo.empty()) d.tipo = r.formValue("rif_tipo");
  if (d.tipo.empty()) d.tipo = "rif";
  TRY_VOID(textoDeFormulario("documento_tipo", d.tipo, 10));
  const std::string crudo = r.formValue(campoNumero);
  TRY_VOID(textoDeFormulario(campoNumero, crudo, 30));
  d.numero = NormalizeRIF(crudo);
  if (d.tipo == "rif" && d.numero.empty()) return std::unexpected(validationError(std::string(kRIFObligatorio)));
  if (!d.numero.empty()) {
    auto v = ValidateDocumento(d.numero, d.tipo);
    if (!v.ok) return std::unexpected(validationError(v.mensaje));
  }
  return d;
}

// Step 5: a RIF (a number beginning with J or G, or any number of type
// "rif") belongs to one active customer only.
Status rifLibre(db::Tx& tx, const Documento& d, std::int64_t excluir) {
  if (d.numero.empty()) return {};
  if (!(d.numero[0] == 'J' || d.numero[0] == 'G' || d.tipo == "rif")) return {};
  return rifLibreDeTercero(tx, kTerceroCliente, excluir, d.numero);
}

// A customer's opening balance is what the customer owes: its receivable is
// debited, against the fixed account 1141 (cargarSaldoAnteriorTx: the
// opening balances' account when the chart has none such).
constexpr SaldoAnteriorDeTipo kSaldoAnteriorCliente{kClienteNoEncontrado, true, "Customer debit For ", "1141",
                                                    "Inventory credit For Old sale For "};

// The edit form's fields: the template's key and the column it shows (a
// customer stored before document types were kept shows "rif").
const std::vector<ColumnaDevuelta> kFormularioCliente = {
    {"ID", "customer_id"},       {"Name", "customer_name"},   {"Mobile", "customer_mobile"},
    {"Email", "customer_email"}, {"Email2", "email_address"}, {"Address", "customer_address"},
    {"Address2", "address2"},    {"City", "city"},            {"State", "state"},
    {"Zip", "zip"},              {"Country", "country"},      {"Contact", "contact"},
    {"Phone", "phone"},          {"Fax", "fax"},              {"RIF", "rif"},
    {"DocumentoTipo", "IFNULL(documento_tipo, 'rif')"},
};

nlohmann::json pagina(std::string title) { return nlohmann::json{{"Title", std::move(title)}}; }

}  // namespace

// ---------------------------------------------------------------------------
// Pages

void customerList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "customer_list.html", pagina("Gestionar Clientes"));
}

void customerCreditList(Server& s, http::Request& r, http::Response& w) {
  auto data = pagina("Clientes con Crédito");
  data["Mode"] = "credit";
  render(s, w, r, "customer_credit.html", std::move(data));
}

void customerPaidList(Server& s, http::Request& r, http::Response& w) {
  auto data = pagina("Clientes Pagados");
  data["Mode"] = "paid";
  render(s, w, r, "customer_credit.html", std::move(data));
}

void customerForm(Server& s, http::Request& r, http::Response& w) {
  auto data = pagina("Añadir Cliente");
  const std::string id = r.pathValue("id");
  if (!id.empty()) {
    std::optional<std::map<std::string, std::string>> c;
    if (db::DB db = dbFor(s, r)) c = camposDeTercero(*db, kTerceroCliente, kFormularioCliente, id);
    if (!c) return http::plainError(w, kClienteNoEncontrado, 404);
    data["Title"] = "Editar Cliente";
    data["C"] = std::move(*c);
  }
  render(s, w, r, "customer_form.html", std::move(data));
}

// ---------------------------------------------------------------------------
// List data

// One page of customers, newest first, with what each one owes in
// bolívares (columnaDeudaClienteBs: its invoices' open dues at their own
// rates, the figure of its sub-ledger in the receivable). The search
// matches the name, mobile, e-mail or RIF containing the text, or the
// customer code equal to it: the list's own fields and the two by which
// a customer is looked up on paper.
void customerListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());

  std::string where;
  db::Args filtro;
  if (!p.search.empty()) {
    // RIFs are stored normalised, so the typed one is compared the same way
    // ("j-1234" finds J12345678).
    const std::string like = "%" + p.search + "%";
    where =
        " WHERE (c.customer_name LIKE ? OR c.customer_mobile LIKE ? OR c.customer_email LIKE ? OR c.rif LIKE ? "
        "OR CAST(c.customer_id AS CHAR) = ?)";
    filtro = {like, like, like, "%" + NormalizeRIF(p.search) + "%", p.search};
  }
  // The balance is computed for the page's rows only.
  auto pg = leerPaginaTabla(
      *db, p,
      {.tabla = "customer_information c",
       .columnas = "c.customer_id, c.customer_name, c.customer_mobile, c.customer_email, c.customer_address, c.city, " +
                   columnaCuentaDeTercero(kTerceroCliente, "c"),
       .desde = " FROM customer_information c",
       .where = where,
       .orden = "c.customer_id DESC",
       .filtro = filtro,
       .clave = "c.customer_id"},
      {.columnas = columnaDeudaClienteBs("p.customer_id") + " AS balance",
       .orden = "p.customer_id DESC"});
  if (!pg) return jsonErrorDe(w, pg.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : pg->filas) {
    data.push_back({{"id", row["customer_id"].integer()},
                    {"name", row["customer_name"].text()},
                    {"mobile", row["customer_mobile"].text()},
                    {"email", row["customer_email"].text()},
                    {"address", row["customer_address"].text()},
                    {"city", row["city"].text()},
                    {"balance", dosDecimales(row["balance"].real())}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

// ---------------------------------------------------------------------------
// Save and quick creation

// Saves a new or edited customer:
//   1. the acting user;
//   2. the name;
//   3. the document type and number (rules 1 to 4) and the other texts;
//   4. one transaction on the company database;
//   5. the RIF belongs to no other active customer;
//   6. an edit updates the customer row only;
//   7. a new customer: its row, then its receivable account and sub-code;
//   8. commit and reply.
void customerSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  const std::string user = usuarioActuante(s, r);
  // 2.
  const std::string name = trim(r.formValue("customer_name"));
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (auto st = textoDeFormulario("customer_name", name, 255); !st) return jsonErrorDe(w, st.error());
  // 3.
  auto doc = documentoDelFormulario(r, "rif");
  if (!doc) return jsonErrorDe(w, doc.error());
  const std::string customerID = r.formValue("customer_id");
  if (auto st = textoDeFormulario("customer_id", customerID, 20); !st) return jsonErrorDe(w, st.error());
  auto textos = textosDeFormulario(r.form(), kCamposCliente);
  if (!textos) return jsonErrorDe(w, textos.error());
  db::Args campos{name};
  for (auto& v : *textos) campos.push_back(std::move(v));
  campos.push_back(doc->numero);
  campos.push_back(doc->tipo);

  // 4.
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 5.
  if (auto st = rifLibre(*tx, *doc, enteroDeTexto(customerID)); !st) return jsonErrorDe(w, st.error());

  if (!customerID.empty()) {
    // 6.
    campos.push_back(customerID);
    auto up = tx->exec(
        "UPDATE customer_information SET customer_name = ?, customer_mobile = ?, customer_email = ?, "
        "email_address = ?, contact = ?, phone = ?, fax = ?, city = ?, state = ?, zip = ?, country = ?, "
        "customer_address = ?, address2 = ?, rif = ?, documento_tipo = ? WHERE customer_id = ?",
        campos);
    if (!up) return jsonErrorDe(w, up.error());
  } else {
    // 7.
    campos.push_back(user);
    auto ins = tx->exec(
        "INSERT INTO customer_information (customer_name, customer_mobile, customer_email, email_address, contact, "
        "phone, fax, city, state, zip, country, customer_address, address2, rif, documento_tipo, status, create_by) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)",
        campos);
    if (!ins) return jsonErrorDe(w, ins.error());
    // The save answers with the database's own text; quick creation names
    // which of the two rows failed.
    if (auto cuenta = crearCuentaClienteTx(*tx, ins->lastInsertId, name, user); !cuenta) {
      const Error* causa = cuenta.error().cause();
      return jsonErrorDe(w, cuenta.error().withText(causa ? causa->message() : cuenta.error().message()));
    }
  }
  // 8 Committed and on disk before the answer.
  if (auto st = tx->commitAsentado(); !st) return jsonErrorDe(w, st.error());
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Guardado correctamente"}, {"redirect", saveRedirect(r, "/customer/list")}});
}

// Creates a customer from the invoice form or the till with the few fields
// they post; the same rules and the same three rows as a new customer.
void customerQuickCreate(Server& s, http::Request& r, http::Response& w) {
  const std::string user = usuarioActuante(s, r);
  const std::string name = trim(r.formValue("customer_name"));
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (auto st = textoDeFormulario("customer_name", name, 255); !st) return jsonErrorDe(w, st.error());
  auto doc = documentoDelFormulario(r, "customer_rif");
  if (!doc) return jsonErrorDe(w, doc.error());
  const std::string mobile = r.formValue("customer_mobile");
  const std::string address = r.formValue("customer_address");
  if (auto st = textoDeFormulario("customer_mobile", mobile, 100); !st) return jsonErrorDe(w, st.error());
  if (auto st = textoDeFormulario("customer_address", address, 255); !st) return jsonErrorDe(w, st.error());

  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto st = rifLibre(*tx, *doc, 0); !st) return jsonErrorDe(w, st.error());
  // The address goes into both address columns.
  auto ins = tx->exec(
      "INSERT INTO customer_information (customer_name, customer_mobile, customer_address, address2, rif, "
      "documento_tipo, status, create_by) VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
      {name, mobile, address, address, doc->numero, doc->tipo, user});
  if (!ins) return jsonErrorDe(w, ins.error());
  if (auto cuenta = crearCuentaClienteTx(*tx, ins->lastInsertId, name, user); !cuenta)
    return jsonErrorDe(w, cuenta.error());
  if (auto st = tx->commitAsentado(); !st) return jsonErrorDe(w, st.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"customer_id", ins->lastInsertId}, {"name", name}, {"rif", doc->numero}});
}

// ---------------------------------------------------------------------------
// Delete

// Deletes a customer with its account and sub-code:
//   1. the delete guard counts invoices, collections, quotations and ledger
//      rows on the customer's sub-code;
//   2. ledger rows posted straight to the customer's own account (opening
//      balances) also keep it: deleting the account would leave them naming
//      an account that no longer exists;
//   3. one transaction: sub-code, account, customer; no customer row means
//      404 and nothing removed.
void customerDelete(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 1, 2.
  const db::TipoBorrado& tipo = db::borradoCliente();
  std::vector<db::ReglaBorrado> reglas = tipo.reglas;
  reglas.push_back({"movimientos en su cuenta contable",
                    "SELECT COUNT(*) FROM acc_transaction t JOIN acc_coa a ON t.COAID = CAST(a.HeadCode AS CHAR) "
                    "WHERE a.customer_id = ?"});
  if (std::string msg = db::guardarBorrado(*db, db::Value(id), tipo.label, tipo.hint, reglas); !msg.empty())
    return jsonError(w, msg, 400);
  // 3.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto d = borrarTerceroTx(*tx, kTerceroCliente, id);
  if (!d) return jsonErrorDe(w, d.error());
  if (*d == 0) return jsonError(w, kClienteNoEncontrado, 404);
  if (auto st = tx->commitAsentado(); !st) return jsonErrorDe(w, st.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/customer/list")}});
}

// ---------------------------------------------------------------------------
// Ledger, opening balance and search

void customerLedgerList(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json lista = nlohmann::json::array();
  if (db::DB db = dbFor(s, r))
    for (const auto& c : tercerosPorNombre(*db, kTerceroCliente)) lista.push_back({{"ID", c.id}, {"Name", c.nombre}});
  auto data = pagina("Libro Mayor de Clientes");
  data["Kind"] = "customer";
  data["Customers"] = std::move(lista);
  render(s, w, r, "ledger_picker.html", std::move(data));
}

void customerLedger(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  std::optional<std::map<std::string, std::string>> c;
  if (db::DB db = dbFor(s, r))
    c = camposDeTercero(*db, kTerceroCliente,
                        {{"CName", "customer_name"}, {"CMobile", "customer_mobile"}, {"CAddr", "customer_address"}},
                        id);
  if (!c) return http::plainError(w, kClienteNoEncontrado, 404);
  auto data = pagina("Libro Mayor: " + (*c)["CName"]);
  data["CID"] = id;
  for (auto& [clave, valor] : *c) data[clave] = std::move(valor);
  render(s, w, r, "customer_ledger.html", std::move(data));
}

// The approved movements of the customer's sub-ledger with their running
// balance; the totals count the listed rows only, so "balance" is the
// period's debits minus credits, not the last running balance.
void customerLedgerData(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  const std::string from = r.formValue("from"), to = r.formValue("to");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto cuenta = cuentaDeTercero(*db, kTerceroCliente, id);
  if (!cuenta) return jsonErrorDe(w, cuenta.error());
  if (*cuenta == 0) return jsonError(w, kSinCuenta, 400);
  // The customer's sub-ledger in the receivable (where its documents post)
  // with its own account (where an opening balance went).
  auto m = movimientosDeClienteTx(*db, enteroDeTexto(id), from, to);
  if (!m) return jsonErrorDe(w, m.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& x : m->rows) {
    data.push_back({{"date", x.Date},
                    {"vno", x.VNo},
                    {"vtype", x.VType},
                    {"narration", x.Narration},
                    {"debit", x.Debit},
                    {"credit", x.Credit},
                    {"balance", x.Balance}});
  }
  writeJSON(w, nlohmann::json{{"data", data},
                              {"total_debit", dosDecimales(m->totalDebit)},
                              {"total_credit", dosDecimales(m->totalCredit)},
                              {"balance", dosDecimales(m->totalDebit - m->totalCredit)}});
}

// Loads what a customer owed before the system was used (0, blank,
// unreadable or too large: refused) through the single writer: the
// customer's own account is debited and the fixed account 1141 credited
// (the opening balances' account when the chart has no 1141), both rows
// approved, dated today in an open month.
constexpr ComandoSaldoAnterior kComandoSaldoCliente{"ventas.saldo_anterior", "acc_transaction", "customer",
                                                    "customer.saldo",        "/customer/list",  &kTerceroCliente,
                                                    &kSaldoAnteriorCliente};

void customerPreviousBalance(Server& s, http::Request& r, http::Response& w) {
  guardarSaldoAnterior(s, r, w, kComandoSaldoCliente);
}

// Up to 20 customers whose name, mobile or RIF contains the term.
void customerSearch(Server& s, http::Request& r, http::Response& w) {
  const std::string term = trim(r.formValue("term"));
  if (term.empty()) return writeJSON(w, nlohmann::json::array());
  if (auto st = textoDeFormulario("term", term, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto out = buscarTerceros(*db, kTerceroCliente, term, {"customer_mobile", "rif"},
                            {{"mobile", "customer_mobile"}, {"address", "customer_address"}, {"rif", "rif"}});
  if (!out) return jsonErrorDe(w, out.error());
  writeJSON(w, *out);
}

void registerCustomerCommands(Server& s) { registrarComandoSaldoAnterior(s, kComandoSaldoCliente); }

void registerCustomerRoutes(Server& s) {
  ruta(s, "GET /customer/list", customerList);
  ruta(s, "/customer/list/data", customerListData);
  ruta(s, "GET /customer/add", customerForm);
  ruta(s, "GET /customer/edit/{id}", customerForm);
  ruta(s, "POST /customer/save", customerSave);
  ruta(s, "POST /customer/delete/{id}", customerDelete);
  ruta(s, "GET /customer/credit", customerCreditList);
  ruta(s, "GET /customer/paid", customerPaidList);
  ruta(s, "GET /customer/ledger", customerLedgerList);
  ruta(s, "GET /customer/ledger/{id}", customerLedger);
  ruta(s, "GET /customer/ledger/{id}/data", customerLedgerData);
  ruta(s, "POST /customer/previous-balance/{id}", customerPreviousBalance);
  ruta(s, "GET /customer/search", customerSearch);
  ruta(s, "POST /customer/quick", customerQuickCreate);
}

}  // namespace kovra::web
