#include "interfaces/web/ledger/conasev.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/ledger/coa_catalog.h"
#include "interfaces/web/ledger/texto.h"
#include "lib/core/text.h"

namespace kovra::web {

Result<std::vector<std::vector<std::string>>> leerCSV(std::string_view t) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> registro;
  std::string campo;
  bool comillas = false, hayAlgo = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (comillas) {
      if (c == '"') {
        if (i + 1 < t.size() && t[i + 1] == '"') {
          campo += '"';
          ++i;
        } else {
          comillas = false;
        }
      } else {
        campo += c;
      }
      continue;
    }
    if (c == '"' && campo.empty()) {
      comillas = hayAlgo = true;
    } else if (c == ',') {
      registro.push_back(std::move(campo));
      campo.clear();
      hayAlgo = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      if (hayAlgo || !campo.empty()) {
        registro.push_back(std::move(campo));
        out.push_back(std::move(registro));
      }
      registro.clear();
      campo.clear();
      hayAlgo = false;
    } else {
      campo += c;
      hayAlgo = true;
    }
  }
  if (comillas) return fail("catálogo: comillas sin cerrar");
  if (hayAlgo || !campo.empty()) {
    registro.push_back(std::move(campo));
    out.push_back(std::move(registro));
  }
  return out;
}

namespace {

struct Registro {
  std::string nivel, codigo, nombre, tipo;
};

// The usable records: header and short records skipped, code and name
// trimmed and required.
std::vector<Registro> registros(std::string_view texto) {
  std::vector<Registro> out;
  auto filas = leerCSV(texto);
  if (!filas || filas->size() < 2) return out;
  for (std::size_t i = 1; i < filas->size(); ++i) {
    const auto& f = (*filas)[i];
    if (f.size() < 5) continue;
    Registro r{trim(f[0]), trim(f[1]), trim(f[2]), trim(f[3])};
    if (r.codigo.empty() || r.nombre.empty()) continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string conasevHeadType(std::string_view tipo, std::string_view codigo) {
  const std::string t = upperAscii(trim(tipo));
  if (t == "A") return "A";
  if (t == "P") return "L";
  if (t == "G") return "E";
  if (t == "I") return "I";
  const int g = codigo.size() >= 2 ? (codigo[0] - '0') * 10 + (codigo[1] - '0') : -1;
  if ((g >= 10 && g <= 14) || (g >= 16 && g <= 39)) return "A";
  if ((g >= 40 && g <= 52) || (g >= 56 && g <= 59)) return "L";
  if ((g >= 60 && g <= 69) || g == 94 || g == 95 || g == 97) return "E";
  return "I";
}

// Ordinary accounts:
//   1. a table of every code to its name (the last record of a code wins);
//   2. the accounts in catalogue order, the first record of a code wins;
//   3. each one's parent: the longest proper prefix (two characters at
//      least) that is a named code of the table.
std::vector<coaAccount> parseCONASEV(std::string_view texto) {
  const auto regs = registros(texto);
  // 1.
  std::map<std::string, std::string> nombres;
  for (const auto& r : regs) nombres[r.codigo] = r.nombre;
  // 2.
  std::vector<coaAccount> out;
  std::set<std::string> vistos;
  for (const auto& r : regs) {
    if (r.codigo[0] == '0' || !vistos.insert(r.codigo).second) continue;
    auto code = ledger::enteroEstricto(r.codigo);
    if (!code) continue;
    coaAccount a;
    a.Code = *code;
    a.Name = r.nombre;
    a.Level = static_cast<int>(ledger::enteroEstricto(r.nivel).value_or(0));
    if (a.Level == 0) a.Level = static_cast<int>(r.codigo.size());
    a.Type = conasevHeadType(r.tipo, r.codigo);
    a.Orden = r.codigo;
    // 3.
    for (std::size_t n = r.codigo.size() - 1; n >= 2; --n) {
      auto it = nombres.find(r.codigo.substr(0, n));
      if (it != nombres.end() && !it->second.empty()) {
        a.Parent = it->first;
        a.ParentNm = it->second;
        break;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<coaAccount> parseCONASEVOrder(std::string_view texto) {
  std::vector<coaAccount> out;
  std::set<std::string> vistos;
  for (const auto& r : registros(texto)) {
    if (r.codigo[0] != '0' || !vistos.insert(r.codigo).second) continue;
    auto code = ledger::enteroEstricto(r.codigo);
    if (!code) continue;
    coaAccount a;
    a.Code = *code;
    a.Name = r.nombre;
    a.Level = static_cast<int>(ledger::enteroEstricto(r.nivel).value_or(0));
    a.Orden = r.codigo;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<coaAccount> parseCONASEV() { return parseCONASEV(textoCONASEV()); }
std::vector<coaAccount> parseCONASEVOrder() { return parseCONASEVOrder(textoCONASEV()); }

std::string normAccountName(std::string_view nombre) {
  static constexpr std::pair<std::string_view, char> kLetras[] = {
      {"á", 'A'}, {"é", 'E'}, {"í", 'I'}, {"ó", 'O'}, {"ú", 'U'}, {"ü", 'U'}, {"ñ", 'N'},
      {"Á", 'A'}, {"É", 'E'}, {"Í", 'I'}, {"Ó", 'O'}, {"Ú", 'U'}, {"Ü", 'U'}, {"Ñ", 'N'}};
  std::string out;
  for (std::size_t i = 0; i < nombre.size();) {
    if (nombre.substr(i, 3) == "–") {  // en dash
      i += 3;
      continue;
    }
    bool hecho = false;
    for (const auto& [de, a] : kLetras)
      if (nombre.substr(i, de.size()) == de) {
        out += a;
        i += de.size();
        hecho = true;
        break;
      }
    if (hecho) continue;
    const char c = nombre[i++];
    if (c == ' ' || c == '(' || c == ')' || c == ',' || c == '-' || c == '.' || c == '/') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool sameAccountName(std::string_view a, std::string_view b) { return normAccountName(a) == normAccountName(b); }

// The seed:
//   1. the catalogue;
//   2. the chart's codes and names, read once;
//   3. one transaction;
//   4. per account: a code the chart has is skipped (its name reported when
//      it differs; the company's name always wins), any other inserted;
//   5. commit.
Result<InformeSiembra> SeedCONASEV(db::Pool& db, InformeSiembra* parcial) {
  InformeSiembra inf;
  auto devolver = [&](Error e) {
    if (parcial) *parcial = inf;
    return std::unexpected(std::move(e));
  };
  // 1.
  const auto cuentas = parseCONASEV();
  if (cuentas.empty()) return devolver(Error("plan CONASEV vacio"));
  // 2.
  std::map<std::int64_t, std::string> plan;
  if (auto st = db.forEach("SELECT HeadCode, HeadName FROM acc_coa", {},
                           [&](const db::Row& f) {
                             plan[f["HeadCode"].integer()] = f["HeadName"].text();
                             return true;
                           });
      !st)
    return devolver(st.error());
  // 3.
  const std::string ahora = now(db);
  auto tx = db.begin();
  if (!tx) return devolver(tx.error());
  // 4.
  for (const auto& a : cuentas) {
    if (auto it = plan.find(a.Code); it != plan.end()) {
      ++inf.omitidas;
      if (!sameAccountName(it->second, a.Name))
        inf.colisiones.push_back(
            fmt::format("{}: {} (del sistema) vs {} (CONASEV)", a.Orden, quote(it->second), quote(a.Name)));
      continue;
    }
    const int detalle = a.Level < 5 ? 1 : 0;
    auto ins = tx->exec(
        "INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, PHeadCode, HeadLevel, IsActive, IsTransaction, IsGL, "
        "isCashNature, isBankNature, HeadType, IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, "
        "UpdateBy, UpdateDate) VALUES (?,?,?,?,?,1,?,?,0,0,?,0,0,0,'conasev',?,'conasev',?)",
        {a.Code, a.Name, a.ParentNm, a.Parent, a.Level, detalle, detalle, a.Type, ahora, ahora});
    if (!ins) return devolver(ins.error().withText(fmt::format("cuenta {} ({}): {}", a.Code, a.Name, ins.error().message())));
    ++inf.insertadas;
  }
  // 5.
  if (auto c = tx->commit(); !c) return devolver(c.error());
  return inf;
}

// ---------------------------------------------------------------- routes

namespace {

nlohmann::json cuentaJSON(const coaAccount& a) {
  return {{"code", a.Code}, {"name", a.Name}, {"level", a.Level}, {"orden", a.Orden}};
}

}  // namespace

void conasevList(Server&, http::Request&, http::Response& w) {
  nlohmann::json cuentas = nlohmann::json::array();
  const auto orden = parseCONASEVOrder();
  for (const auto& a : orden) cuentas.push_back(cuentaJSON(a));
  writeJSON(w, nlohmann::json{{"status", 1}, {"accounts", cuentas}, {"count", orden.size()}});
}

void conasevData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  nlohmann::json cuentas = nlohmann::json::array();
  auto st = db->forEach("SELECT HeadCode, HeadName, HeadLevel, HeadType FROM acc_coa WHERE CreateBy = 'conasev' "
                        "ORDER BY HeadCode",
                        {}, [&](const db::Row& f) {
                          cuentas.push_back({{"code", f["HeadCode"].integer()},
                                             {"name", f["HeadName"].text()},
                                             {"level", f["HeadLevel"].integer()},
                                             {"type", f["HeadType"].text()}});
                          return true;
                        });
  if (!st) return jsonErrorDe(w, st.error());
  const auto n = cuentas.size();
  writeJSON(w, nlohmann::json{{"status", 1}, {"accounts", std::move(cuentas)}, {"count", n}});
}

void conasevSeed(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "coa", "update")) return jsonError(w, "No tiene permiso para modificar el plan de cuentas", 403);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto inf = SeedCONASEV(*db);
  if (!inf) return jsonErrorDe(w, inf.error());
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Catálogo CONASEV sembrado"},
                              {"inserted", inf->insertadas},
                              {"skipped", inf->omitidas},
                              {"collisions", inf->colisiones}});
}

void conasevStatus(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto contar = [&](const char* sql) {
    auto v = db->scalar(sql);
    return (v && *v) ? (**v).integer() : 0;
  };
  const long long total = contar("SELECT COUNT(*) FROM acc_coa");
  const long long conasev = contar("SELECT COUNT(*) FROM acc_coa WHERE CreateBy = 'conasev'");
  const COACatalogStatus st = InspectCOACatalog(*db);
  if (r.query().get("format") == "csv") {
    w.setHeader("Content-Type", "text/csv; charset=utf-8");
    ponerDisposicion(w, "conasev_status.csv");
    w.write(fmt::format("Método,Valor\nCatálogo,{}\nTotal cuentas,{}\nCuentas CONASEV,{}\nCuentas propias,{}\n"
                        "Colisiones,{}\nCuentas de orden faltantes,{}\n",
                        st.Catalog, total, conasev, total - conasev, st.CollisionCount, st.OrderAccountsMissing.size()));
    return;
  }
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"total", total},
                              {"conasev", conasev},
                              {"propias", total - conasev},
                              {"catalog", st.Catalog},
                              {"source", st.Source},
                              {"collisions", st.CollisionCount},
                              {"order_missing", st.OrderAccountsMissing.size()}});
}

}  // namespace kovra::web
