#include "interfaces/web/frame/fecha_documento.h"

#include "interfaces/web/frame/helpers.h"
#include "lib/core/text.h"

namespace kovra::web {

std::string fechaDelDocumento(Server& s, http::Request& r) {
  for (const char* campo :
       {"invoice_date", "purchase_date", "payment_date", "transaction_date", "date", "period_from", "collection_date"}) {
    std::string v = trim(r.formValue(campo));
    if (!v.empty()) return v;
  }
  return today(s);
}

std::string fechaDelFormulario(Server& s, const http::Values& form) {
  for (const char* campo :
       {"invoice_date", "purchase_date", "payment_date", "transaction_date", "date", "period_from", "collection_date"}) {
    std::string v = trim(form.get(campo));
    if (!v.empty()) return v;
  }
  return today(s);
}

}  // namespace kovra::web
