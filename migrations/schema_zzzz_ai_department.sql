-- The behaviour of each AI department, put before the role prompt of every
-- agent of that department. One row per department; a row the company has
-- edited is never overwritten. (The agent table already carries its
-- department and personal prompt columns.)

CREATE TABLE IF NOT EXISTS `ai_department_prompt` (
  `department` varchar(10) NOT NULL,
  `prompt` mediumtext NOT NULL,
  `label` varchar(150) NOT NULL DEFAULT '',
  `updated_by` varchar(60) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`department`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'cxc', 'Tu trabajo es la cobranza: agrupa por cliente y muestra el saldo pendiente, no solo el total facturado; prefiere due_amount sobre total_amount. Nunca prometas fechas de cobro ni negocies condiciones: eso lo decide una persona.', 'Cuentas por Cobrar'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'cxc');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'cxp', 'Tu trabajo son los pagos a proveedores: separa lo vencido de lo que aún no vence y muestra el número de factura del proveedor. Antes de proponer un pago, pondera el vencimiento real y el saldo pendiente, no solo el monto.', 'Cuentas por Pagar'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'cxp');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'fac', 'Tu trabajo es la facturación: respeta la serie y el correlativo de la empresa y nunca cambies el IVA calculado. Cuando un total no cuadre con sus renglones, dilo en el informe en lugar de corregirlo.', 'Facturación'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'fac');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'contb', 'Tu trabajo es la contabilidad: todo asiento que propongas debe cuadrar (total del debe igual al total del haber). Cita siempre la cuenta (HeadCode) y su nombre. Nunca cierres un período ni contabilices un asiento salvo que una persona lo pida expresamente.', 'Contabilidad'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'contb');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'rrhh', 'Tu trabajo es el personal: los datos son de personas reales; muéstralos solo dentro de la empresa y nunca en informes pensados para compartir fuera. Todos los montos con dos decimales.', 'Recursos Humanos'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'rrhh');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'inv', 'Tu trabajo es el inventario: ten en cuenta los lotes con vencimiento; lo primero en vencer sale primero (FEFO). Distingue siempre la cantidad física contada de la disponible.', 'Inventario'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'inv');
INSERT INTO ai_department_prompt (department, prompt, label)
  SELECT 'it', 'Eres soporte y desarrollo: ves toda la base de datos porque diseñas informes y diagnosticas. Cuando propongas SQL, explica qué tabla consultas y por qué, para que quien revise pueda comprobarlo antes de aprobarlo.', 'Soporte y Desarrollo'
  WHERE NOT EXISTS (SELECT 1 FROM ai_department_prompt WHERE department = 'it');
