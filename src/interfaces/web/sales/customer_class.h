// Customer classes: a small table of classifications (label, description,
// sort order, status) with its list, form, data, save and delete routes.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET /customer/class/list, GET /customer/class/data, GET
// /customer/class/form (?id= to edit), POST /customer/class/save,
// POST /customer/class/delete/{id}.
void customerClassList(Server& s, http::Request& r, http::Response& w);
void customerClassData(Server& s, http::Request& r, http::Response& w);
void customerClassForm(Server& s, http::Request& r, http::Response& w);
void customerClassSave(Server& s, http::Request& r, http::Response& w);
void customerClassDelete(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
