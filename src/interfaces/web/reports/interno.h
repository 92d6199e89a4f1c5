// What the report routes share inside this module: the parameter values a
// run request carries. The engine itself takes them as a plain map.
#pragma once

#include <map>
#include <string>

#include "interfaces/web/reports/reports.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// The "p_<name>" values of the declared parameters (body, then query); a
// parameter not sent is empty.
std::map<std::string, std::string> reportValuesFromRequest(http::Request& r, const ReportDefinition& d);
// Every "p_<name>" value sent, by name (body, then query): what a saved
// template's run reads before it knows which parameters it declares.
std::map<std::string, std::string> valoresParametrosDeFormulario(http::Request& r);

// The PDF download of a run (ReportPDF): the subtitle of the company and
// the values sent, the file named after `nombre`. False when the PDF could
// not be built (answered 500).
bool responderInformePDF(Server& s, http::Request& r, http::Response& w, const ReportRun& run,
                         const std::map<std::string, std::string>& valores, std::string_view nombre);

// A report's SQL refused for a table it reads is a fault of the definition,
// answered 400 as every other refusal of its SQL on the report screens;
// a busy database or a full disk keeps its own status.
Error rechazoDeInforme(const Error& e);

}  // namespace kovra::web
