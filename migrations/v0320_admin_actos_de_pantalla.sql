-- A screen's own acts are its role's: registering the day's rate, saving a
-- return, a price list, a product price, a discount or a customer class,
-- confirming, cancelling or delivering an order, counting or closing a cycle
-- count, and the digital-invoice settings were kept for administrators
-- until now. They now ask for the right the act does on the screen's own
-- directory, which the stored roles already hold or not: nothing is
-- granted anew. So that whoever reads the audit log knows who can do more
-- than before, this lists, per stored role below the administrator level
-- (an employee's only for the acts that read), every act its rights now
-- reach; the server writes one audit row per role at its next start and
-- marks the rows written.
CREATE TABLE `actos_de_pantalla_tmp` (
  `acto` varchar(120) NOT NULL,
  `directorio` varchar(50) NOT NULL,
  `accion` varchar(10) NOT NULL
);

INSERT INTO `actos_de_pantalla_tmp` (`acto`, `directorio`, `accion`) VALUES
  ('registrar la tasa del día', 'setting', 'create'),
  ('cambiar la fuente de la tasa', 'setting', 'update'),
  ('consultar la tasa del BCV', 'setting', 'read'),
  ('ver la facturación digital', 'setting', 'read'),
  ('configurar la facturación digital', 'setting', 'update'),
  ('registrar devoluciones', 'manage_return', 'create'),
  ('guardar listas de precio, precios y descuentos', 'manage_product', 'create'),
  ('activar listas de precio', 'manage_product', 'update'),
  ('eliminar listas de precio y descuentos', 'manage_product', 'delete'),
  ('guardar clasificaciones de clientes', 'manage_customer', 'create'),
  ('eliminar clasificaciones de clientes', 'manage_customer', 'delete'),
  ('confirmar y cancelar pedidos', 'create_quotation', 'update'),
  ('confirmar y cancelar pedidos', 'manage_quotation', 'update'),
  ('convertir pedidos en entregas', 'create_quotation', 'create'),
  ('convertir pedidos en entregas', 'manage_quotation', 'create'),
  ('anotar y cerrar conteos cíclicos', 'adjustment', 'update'),
  ('anotar y cerrar conteos cíclicos', 'inventory', 'update');

CREATE TABLE `admin_actos_ganados` (
  `role_id` int(11) NOT NULL,
  `acto` varchar(120) NOT NULL,
  `auditado` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`role_id`, `acto`)
);

INSERT INTO `admin_actos_ganados` (`role_id`, `acto`)
SELECT DISTINCT r.`id`, a.`acto`
FROM `sec_role` r
JOIN `role_permission` p ON p.`role_id` = r.`id`
JOIN `sub_module` m ON m.`id` = p.`fk_module_id` AND m.`status` = 1
JOIN `actos_de_pantalla_tmp` a ON a.`directorio` = m.`directory`
WHERE (r.`level` = 'manager' OR (r.`level` = 'employee' AND a.`accion` = 'read'))
  AND ((a.`accion` = 'create' AND p.`create` = 1) OR (a.`accion` = 'read' AND p.`read` = 1)
    OR (a.`accion` = 'update' AND p.`update` = 1) OR (a.`accion` = 'delete' AND p.`delete` = 1))
ORDER BY r.`id`, a.`acto`;

DROP TABLE `actos_de_pantalla_tmp`;
